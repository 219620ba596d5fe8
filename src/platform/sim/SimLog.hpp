#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ports/LogSink.hpp"

namespace lumivane::sim {

// Keeps every line written, for assertions; standard output of a simulated machine.
class RecordingLogSink final : public LogSink {
 public:
  void write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines with the time stamp and host tag cut off: "<stamp> [LOCAL:<host>] <message>".
  std::vector<std::string> messages() const;
  bool hasMessage(std::string_view message) const;
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Log files kept in memory: every path's lines in the order written, across reopenings.
// Files opened from it must not outlive it.
class RecordingLogFiles final : public LogFiles {
 public:
  // Where relative paths are resolved for the absolute path shown to the user.
  std::string workingDirectory = "/home/sim";
  // Paths that cannot be opened: their lines are dropped.
  std::set<std::string> unopenable;

  std::unique_ptr<LogFile> open(const std::string& path) override;

  // `path` as the files know it: relative ones under workingDirectory.
  std::string absolute(const std::string& path) const;
  // The lines that reached `path` (relative or absolute); none when it was never opened.
  std::vector<std::string> lines(const std::string& path) const;
  // Whether a file opened at `path` has not been closed yet.
  bool isOpen(const std::string& path) const;

 private:
  class File;
  struct Contents {
    std::vector<std::string> lines;
    int openHandles = 0;
  };
  std::map<std::string, Contents> files_;
};

}  // namespace lumivane::sim
