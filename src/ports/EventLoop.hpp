#pragma once

#include <functional>
#include <memory>

namespace lumivane {

// What a scheduled timer exposes to its owner. Adapters implement it.
class TimerControl {
 public:
  virtual ~TimerControl() = default;
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
};

// A handle on a scheduled task or a repeating timer. Dropping the handle does not cancel the
// timer: fire-and-forget tasks are common, so cancelling is always explicit.
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<TimerControl> control) : control_(std::move(control)) {}

  void cancel() {
    if (control_) control_->cancel();
  }
  bool isActive() const { return control_ && control_->isActive(); }
  explicit operator bool() const { return control_ != nullptr; }

 private:
  std::shared_ptr<TimerControl> control_;
};

// The engine's one thread of execution. Every callback of every adapter arrives through it.
class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Queues fn to run on the loop's thread after the current work. Safe from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn once, `seconds` from now.
  virtual Timer after(double seconds, std::function<void()> fn) = 0;
  // Runs fn every `seconds`, the first time `seconds` from now, until cancelled.
  virtual Timer every(double seconds, std::function<void()> fn) = 0;
  // Wall-clock seconds since 1970-01-01 00:00:00 UTC. Safe from any thread.
  virtual double now() const = 0;
};

}  // namespace lumivane
