#pragma once

#include <memory>

#include "core/shell/LaunchGate.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane::app {

// The process's launch gate, through which modal alerts and automatic starts wait for the
// launch to settle. The launch counts as finished when the event loop runs its first posted
// work, so the gate must be made before the loop starts.
class LaunchAlert {
 public:
  explicit LaunchAlert(EventLoop& loop);
  LaunchAlert(const LaunchAlert&) = delete;
  LaunchAlert& operator=(const LaunchAlert&) = delete;

  LaunchGate& gate() { return *gate_; }

 private:
  // Shared with the posted end-of-launch mark, which must not touch a gate that is gone.
  std::shared_ptr<LaunchGate> gate_;
};

}  // namespace lumivane::app
