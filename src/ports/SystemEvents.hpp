#pragma once

#include <functional>

namespace lumivane {

// Notifications from the desktop session that the engine reacts to. Handlers run on the
// loop's thread for as long as the adapter lives; the engine wraps them so that they do
// nothing once it is gone.
class SystemEvents {
 public:
  virtual ~SystemEvents() = default;
  // The application became the active one (one of its windows took the focus).
  virtual void observeApplicationActivation(std::function<void()> handler) = 0;
  // The system is about to go to sleep.
  virtual void observeSystemSleep(std::function<void()> handler) = 0;
};

}  // namespace lumivane
