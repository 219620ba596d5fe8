#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ports/LogSink.hpp"

namespace lumivane::linux_platform {

// Appends whole lines to a file, on the calling thread; write errors are ignored.
class AppendingFile final : public LogSink {
 public:
  // Opens the file for appending, creating it if needed; none when it cannot be opened.
  static std::unique_ptr<AppendingFile> open(const std::string& path);
  ~AppendingFile() override;
  AppendingFile(const AppendingFile&) = delete;
  AppendingFile& operator=(const AppendingFile&) = delete;

  void write(std::string_view line) override;

 private:
  explicit AppendingFile(int fd) : fd_(fd) {}
  int fd_;
};

// The thread that writes one log file: lines reach the target in the order they were
// queued. Shared by the open file, the thread itself and whoever waits for it at exit, so
// that closing can hand it the queue and return.
class LogWriter {
 public:
  // Starts the thread. Without a target (the file could not be opened) lines are dropped
  // and no thread runs. With `previous`, the writer of the same file before it was closed
  // and opened again, the thread writes nothing until that one has finished, so that a
  // reopened file still gets its lines in call order.
  static std::shared_ptr<LogWriter> start(std::unique_ptr<LogSink> target,
                                          std::shared_ptr<LogWriter> previous = nullptr);

  void enqueue(std::string line);
  // No more lines: the thread writes what is queued, closes the target and ends. Returns
  // at once.
  void close();
  // True once the thread has ended after close(); false when `deadline` came first.
  bool waitUntilFinished(std::chrono::steady_clock::time_point deadline);

 private:
  void run(const std::shared_ptr<LogWriter>& previous);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finishedSignal_;
  std::deque<std::string> lines_;
  std::unique_ptr<LogSink> target_;  // touched only by the thread once it runs
  bool closed_ = false;
  bool finished_ = false;
};

// Debug mode's log files on disk, each written on a thread of its own. Closing a file never
// waits for the disk; at process exit the destructor gives the writers a bounded time to
// finish, so that a stalled home directory cannot keep the process from quitting.
class DiskLogFiles final : public LogFiles {
 public:
  // Opens the target of a path; none when it cannot be opened.
  using Opener = std::function<std::unique_ptr<LogSink>(const std::string& path)>;

  // Relative paths are opened in `directory` when one is given (made, private to the user,
  // when missing), else in the working directory.
  explicit DiskLogFiles(std::chrono::milliseconds exitWait = std::chrono::seconds(2),
                        Opener opener = defaultOpener(), std::string directory = {});
  ~DiskLogFiles() override;
  DiskLogFiles(const DiskLogFiles&) = delete;
  DiskLogFiles& operator=(const DiskLogFiles&) = delete;

  std::unique_ptr<LogFile> open(const std::string& path) override;

  // Waits until every file opened here is closed and written out; false when `deadline`
  // came first.
  bool finish(std::chrono::steady_clock::time_point deadline);

  static Opener defaultOpener();

 private:
  std::chrono::milliseconds exitWait_;
  Opener opener_;
  std::string directory_;
  std::mutex mutex_;
  // Every writer not yet known to have finished, with the absolute path of its file.
  std::vector<std::pair<std::string, std::shared_ptr<LogWriter>>> writers_;
};

}  // namespace lumivane::linux_platform
