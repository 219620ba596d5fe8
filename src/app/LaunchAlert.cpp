#include "app/LaunchAlert.hpp"

#include <utility>

namespace lumivane::app {

LaunchAlert::LaunchAlert(EventLoop& loop)
    : gate_(std::make_shared<LaunchGate>(
          false, LaunchGate::defaultSettleDelay,
          // Dropping the timer handle leaves the task scheduled.
          [&loop](double delay, LaunchGate::Work work) { loop.after(delay, std::move(work)); })) {
  loop.post([weak = std::weak_ptr<LaunchGate>(gate_)] {
    if (auto gate = weak.lock()) gate->markLaunched();
  });
}

}  // namespace lumivane::app
