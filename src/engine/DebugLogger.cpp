/*
 * Runs every file operation on one worker thread, in the order it was queued. `write`, `writeRaw`
 * and `close` only queue closures that touch the stream, while `open` uses the stream on the
 * calling thread after `flush` has waited for the queue to empty and the worker to go idle. One
 * mutex guards the queue, the busy flag, the stop flag and `hasFile_`. The destructor sets the
 * stop flag and joins, and the worker drains the queue before it exits.
 */
#include "engine/DebugLogger.hpp"

#include <filesystem>

#include "core/shell/LogFormat.hpp"

namespace lumivane {

DebugLogger::DebugLogger(std::function<double()> clock,
                         std::function<void(const std::string&)> print)
    : clock_(std::move(clock)), print_(std::move(print)), worker_([this] { run(); }) {}

DebugLogger::~DebugLogger() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void DebugLogger::open(const std::string& path) {
  flush();  // the worker owns the stream; make sure it is idle before we touch it
  {
    std::lock_guard lock(mutex_);
    file_.open(path, std::ios::out | std::ios::app | std::ios::binary);
    hasFile_ = file_.is_open();
  }
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec).lexically_normal();
  print_("DEBUG: Log file: " + (ec ? path : absolute.string()));
}

bool DebugLogger::hasFile() const {
  std::lock_guard lock(mutex_);
  return hasFile_;
}

void DebugLogger::write(const std::string& tag, const std::string& message) {
  enqueue([this, tag, message] {
    // This is checked when the job runs on the worker, so a line queued before a failed `open` or
    // after `close` is dropped.
    if (!file_.is_open()) return;
    file_ << LogFormat::timestamp(clock_()) << ' ' << tag << ' ' << message << '\n';
    file_.flush();
  });
}

void DebugLogger::writeRaw(const std::string& line) {
  enqueue([this, line] {
    if (!file_.is_open()) return;
    file_ << line << '\n';
    file_.flush();
  });
}

void DebugLogger::close() {
  enqueue([this] {
    if (file_.is_open()) file_.close();
    file_.clear();
  });
  // This is cleared at once, while the queued close may not have run yet.
  std::lock_guard lock(mutex_);
  hasFile_ = false;
}

void DebugLogger::flush() {
  std::unique_lock lock(mutex_);
  // Both conditions are needed: a job that has been popped runs outside the lock, so an empty
  // queue alone does not mean the stream is idle.
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void DebugLogger::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void DebugLogger::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // The loop breaks only when the queue is empty, so jobs queued before destruction are still
    // written.
    if (jobs_.empty()) {
      if (stopping_) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    // The lock is released while the job runs, so `enqueue` and `hasFile` never wait on the disk.
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
  if (file_.is_open()) file_.close();
}

}  // namespace lumivane
