#pragma once

#include <optional>
#include <string>

#include "core/shell/StartupPolicy.hpp"

namespace lumivane {

// The platform's record that the program starts when the user logs in.
class LoginItems {
 public:
  using State = StartupPolicy::LoginItemState;
  virtual ~LoginItems() = default;

  virtual State state() const = 0;
  // Registers or withdraws the program; an error text for the user when that failed.
  virtual std::optional<std::string> setEnabled(bool enabled) = 0;
};

}  // namespace lumivane
