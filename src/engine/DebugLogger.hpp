#pragma once

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lumivane {

// Appends log lines to a file on a thread of its own, in the order they were submitted, so
// that a slow disk never delays the engine's thread.
class DebugLogger {
 public:
  // `clock` stamps each file line when it is written; `print` reports the opened path.
  DebugLogger(std::function<double()> clock, std::function<void(const std::string&)> print);
  ~DebugLogger();  // writes what is queued, then stops the thread

  DebugLogger(const DebugLogger&) = delete;
  DebugLogger& operator=(const DebugLogger&) = delete;

  // Opens (creating if needed) the file for appending, on the calling thread. A file that
  // cannot be opened leaves the logger without a file: later writes do nothing.
  void open(const std::string& path);
  bool hasFile() const;

  void write(const std::string& tag, const std::string& message);
  void writeRaw(const std::string& line);
  void close();
  // Blocks until everything queued so far has been written.
  void flush();

 private:
  void enqueue(std::function<void()> job);
  void run();

  std::function<double()> clock_;
  std::function<void(const std::string&)> print_;
  std::ofstream file_;  // touched only by the worker after open()
  bool hasFile_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace lumivane
