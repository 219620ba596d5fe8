#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "ports/EventLoop.hpp"
#include "ports/Worker.hpp"

namespace lumivane::sim {

// Background work on virtual time: each job runs, and hands its result back, `delaySeconds`
// after it was given (on the next turn of the loop by default), in the order given, on the
// loop's own thread. A test that sets a delay sees what the engine does while work is out.
class SimWorker final : public Worker {
 public:
  explicit SimWorker(EventLoop& loop) : loop_(loop) {}

  void run(std::function<void()> job, std::function<void()> done) override {
    ++counts_->given;
    // The loop may outlive this worker; the task holds only what it needs.
    auto task = [counts = counts_, job = std::move(job), done = std::move(done)] {
      job();
      ++counts->finished;
      done();
    };
    if (delaySeconds > 0)
      loop_.after(delaySeconds, std::move(task));
    else
      loop_.post(std::move(task));
  }

  double delaySeconds = 0;
  // Jobs given, and jobs that ran.
  std::size_t given() const { return counts_->given; }
  std::size_t finished() const { return counts_->finished; }

 private:
  struct Counts {
    std::size_t given = 0;
    std::size_t finished = 0;
  };
  EventLoop& loop_;
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace lumivane::sim
