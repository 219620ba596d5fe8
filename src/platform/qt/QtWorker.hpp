#pragma once

#include <QThreadPool>
#include <memory>

#include "ports/EventLoop.hpp"
#include "ports/Worker.hpp"

namespace lumivane::qt {

// Background work on a pool of threads of its own; each job's `done` is posted to the loop.
class QtWorker final : public Worker {
 public:
  // `threads` jobs run at once; with 1 they run one at a time, in the order given.
  QtWorker(EventLoop& loop, int threads);
  // Waits for the jobs already running or queued; their `done` still goes to the loop.
  ~QtWorker() override;

  void run(std::function<void()> job, std::function<void()> done) override;

 private:
  EventLoop& loop_;
  std::unique_ptr<QThreadPool> pool_;
};

}  // namespace lumivane::qt
