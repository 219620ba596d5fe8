#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lumivane {

// Where formatted log lines go. The engine stamps and formats each line once and hands the
// same text to every sink, so standard output and the log file never disagree.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // One whole line; the line feed is added here.
  virtual void write(std::string_view line) = 0;
};

// An open log file. Writing only queues the line; lines reach the file in the order they
// were written. Destroying it closes it: the lines still queued are handed to the writer,
// which finishes on its own, so closing never waits for the disk.
class LogFile : public LogSink {
 public:
  // The absolute, standardized path of the file, for the user.
  virtual std::string absolutePath() const = 0;
};

// Opens log files for appending.
class LogFiles {
 public:
  virtual ~LogFiles() = default;
  // Opens the file at `path` (relative to the working directory), creating it if needed.
  // Never null: a file that cannot be opened still takes lines and drops them.
  virtual std::unique_ptr<LogFile> open(const std::string& path) = 0;
};

}  // namespace lumivane
