#pragma once

#include <mutex>

#include "ports/LogSink.hpp"

namespace lumivane::linux_platform {

// Standard output, one whole line per write, flushed, so that lines from several threads
// never interleave and nothing is lost when the process is killed.
class StdoutLogSink final : public LogSink {
 public:
  void write(std::string_view line) override;

 private:
  std::mutex mutex_;
};

}  // namespace lumivane::linux_platform
