#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "ports/EventLoop.hpp"

namespace lumivane::sim {

// Virtual time. Nothing runs until the test advances the clock; then every task due runs, in
// due-time order, tasks due at the same instant in the order they were scheduled, with the
// clock standing at each task's due time while it runs.
class SimEventLoop final : public EventLoop {
 public:
  // 2026-01-01 00:00:00 UTC: a plausible wall-clock start.
  static constexpr double kDefaultStart = 1767225600.0;

  explicit SimEventLoop(double start = kDefaultStart) : now_(start) {}

  void post(std::function<void()> fn) override;
  Timer after(double seconds, std::function<void()> fn) override;
  Timer every(double seconds, std::function<void()> fn) override;
  double now() const override { return now_.load(); }

  // Runs everything due within `seconds` from now (tasks those schedule included) and leaves
  // the clock at now + seconds.
  void advance(double seconds);
  // Runs what is due now (posted tasks and zero-delay timers), without moving the clock.
  void runPending() { advance(0); }
  // Moves the clock to the next due task and runs everything due then; false when idle.
  bool runNext();
  std::size_t pendingCount() const;

 private:
  struct Task;
  class Control;
  using Key = std::pair<double, std::uint64_t>;

  Timer schedule(double due, double interval, std::function<void()> fn);
  bool runOneDueBy(double limit);

  std::atomic<double> now_;
  mutable std::recursive_mutex mutex_;
  std::map<Key, std::shared_ptr<Task>> queue_;
  std::uint64_t nextSeq_ = 0;
};

}  // namespace lumivane::sim
