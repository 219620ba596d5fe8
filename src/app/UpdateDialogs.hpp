#pragma once

#include <string>

namespace lumivane::app {

// The updater's modal dialogs. Each first brings the application to the front.
class UpdateDialogs {
 public:
  virtual ~UpdateDialogs() = default;
  // A message with its informative text and the single default button.
  virtual void alert(const std::string& title, const std::string& text) = 0;
  // The update offer with "Install and Relaunch" (the default) and "Later"; true for the first.
  virtual bool offer(const std::string& title, const std::string& text) = 0;
};

}  // namespace lumivane::app
