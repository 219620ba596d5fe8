#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lumivane {

// Runs work that would stall the event loop (key derivations, calls into the desktop's
// keyring) somewhere else and hands the result back on the loop. Jobs must not touch engine
// state: they get copies of what they need and return a value.
class Worker {
 public:
  virtual ~Worker() = default;

  // Runs `job` away from the loop, then `done` on the loop's thread. Jobs given to one worker
  // finish in the order given when the worker runs one at a time (the keyring's), otherwise
  // in any order.
  virtual void run(std::function<void()> job, std::function<void()> done) = 0;
};

// `job()`'s value handed to `done` on the loop.
template <class Job, class Done>
void runInBackground(Worker& worker, Job job, Done done) {
  using Result = decltype(job());
  auto result = std::make_shared<std::optional<Result>>();
  worker.run([result, job = std::move(job)]() mutable { result->emplace(job()); },
             [result, done = std::move(done)]() mutable { done(std::move(**result)); });
}

}  // namespace lumivane
