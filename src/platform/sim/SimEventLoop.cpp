/*
 * Keeps a virtual clock and a map of tasks keyed by due time, then by a rising sequence number, so
 * tasks due at one instant run in the order they were scheduled. post, after and every all go
 * through schedule, which returns a Timer whose Control reaches the task only weakly. advance and
 * runNext drain the map through runOneDueBy, which takes one task out under the lock, moves the
 * clock to its due time, requeues a repeating task and calls its function after releasing the
 * lock.
 */
#include "platform/sim/SimEventLoop.hpp"

#include <algorithm>

namespace lumivane::sim {

struct SimEventLoop::Task {
  std::function<void()> fn;
  double interval = 0;  // > 0 for repeating timers
  bool cancelled = false;
  bool done = false;
};

class SimEventLoop::Control final : public TimerControl {
 public:
  // Once the loop drops a finished task, cancel does nothing and isActive returns false.
  explicit Control(std::weak_ptr<Task> task) : task_(std::move(task)) {}
  void cancel() override {
    if (auto t = task_.lock()) t->cancelled = true;
  }
  bool isActive() const override {
    auto t = task_.lock();
    return t && !t->cancelled && !t->done;
  }

 private:
  std::weak_ptr<Task> task_;
};

void SimEventLoop::post(std::function<void()> fn) {
  schedule(now(), 0, std::move(fn));
}

Timer SimEventLoop::after(double seconds, std::function<void()> fn) {
  return schedule(now() + std::max(0.0, seconds), 0, std::move(fn));
}

Timer SimEventLoop::every(double seconds, std::function<void()> fn) {
  // A repeating timer needs a positive period or it would never let time move on.
  double period = std::max(seconds, 1e-6);
  return schedule(now() + period, period, std::move(fn));
}

Timer SimEventLoop::schedule(double due, double interval, std::function<void()> fn) {
  auto task = std::make_shared<Task>();
  task->fn = std::move(fn);
  task->interval = interval;
  std::lock_guard lock(mutex_);
  queue_.emplace(Key{due, nextSeq_++}, task);
  return Timer(std::make_shared<Control>(task));
}

bool SimEventLoop::runOneDueBy(double limit) {
  std::shared_ptr<Task> task;
  double due;
  {
    std::lock_guard lock(mutex_);
    auto it = queue_.begin();
    if (it == queue_.end() || it->first.first > limit) return false;
    due = it->first.first;
    task = it->second;
    queue_.erase(it);
  }
  if (task->cancelled) return true;
  if (due > now_.load()) now_.store(due);
  // The repeat is due one period after its previous due time, not after the clock, so every(2)
  // made at 0 runs at 2, 4 and 6 within a single advance(6).
  if (task->interval > 0) {
    std::lock_guard lock(mutex_);
    queue_.emplace(Key{due + task->interval, nextSeq_++}, task);
  } else {
    task->done = true;
  }
  // Keep the function alive while it runs, even if it cancels its own timer.
  auto fn = task->fn;
  fn();
  return true;
}

void SimEventLoop::advance(double seconds) {
  // advance(5) at 100 runs everything due by 105, then leaves the clock at 105 even when the last
  // task ran at 103.
  const double target = now() + std::max(0.0, seconds);
  while (runOneDueBy(target)) {
  }
  if (target > now_.load()) now_.store(target);
}

bool SimEventLoop::runNext() {
  double due;
  {
    std::lock_guard lock(mutex_);
    // Skip cancelled tasks so they do not move the clock.
    while (!queue_.empty() && queue_.begin()->second->cancelled)
      queue_.erase(queue_.begin());
    if (queue_.empty()) return false;
    due = queue_.begin()->first.first;
  }
  // Runs every task due at the earliest live due time; a repeating timer runs once here because
  // its requeued copy is due one period later.
  while (runOneDueBy(due)) {
  }
  return true;
}

std::size_t SimEventLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      queue_.begin(), queue_.end(), [](const auto& kv) { return !kv.second->cancelled; }));
}

}  // namespace lumivane::sim
