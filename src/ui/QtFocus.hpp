#pragma once

#include <optional>
#include <string>

#include "ports/Focus.hpp"

namespace lumivane::ui {

// Which of this program's windows holds the keyboard, as the application knows it.
class QtFocus final : public Focus {
 public:
  std::optional<std::string> keyWindowTitle() const override;
  bool hasModalWindow() const override;
};

}  // namespace lumivane::ui
