#pragma once

#include <optional>
#include <string>

namespace lumivane {

// What the engine asks about our own windows' hold on the keyboard.
class Focus {
 public:
  virtual ~Focus() = default;

  // One of our windows has keyboard focus: its title, or its kind when it has none.
  virtual std::optional<std::string> keyWindowTitle() const = 0;
  // One of our modal dialogs runs.
  virtual bool hasModalWindow() const = 0;
};

}  // namespace lumivane
