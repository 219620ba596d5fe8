#pragma once

#include "app/UpdateDialogs.hpp"

namespace lumivane::app {

// The updater's dialogs as Qt message boxes.
class QtUpdateDialogs final : public UpdateDialogs {
 public:
  void alert(const std::string& title, const std::string& text) override;
  bool offer(const std::string& title, const std::string& text) override;
};

}  // namespace lumivane::app
