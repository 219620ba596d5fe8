#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "ports/LogSink.hpp"

namespace lumivane::linux_platform {

// Standard output, written by a thread of its own: a terminal that scrolls slowly, or a pipe
// whose reader has stopped, must not stop whoever logs (the engine's loop, which moves the
// cursor). Whole lines only, so that lines from several threads never interleave; a burst is
// gathered for a few milliseconds and written at once, which also spares the loop a system
// call per line. What a reader does not take is held up to a bound; beyond it lines are
// dropped, and a line says how many once output moves again.
class StdoutLogSink final : public LogSink {
 public:
  struct Options {
    int fd = STDOUT_FILENO;
    std::size_t maxHeldBytes = 4u << 20;
    std::chrono::milliseconds gather{3};
    // At destruction, how long to wait for the held lines to be written.
    std::chrono::milliseconds finishWithin{2000};
  };
  StdoutLogSink();
  explicit StdoutLogSink(Options options);
  // Writes what is held, waiting at most `finishWithin` for a reader that does not read.
  ~StdoutLogSink() override;
  StdoutLogSink(const StdoutLogSink&) = delete;
  StdoutLogSink& operator=(const StdoutLogSink&) = delete;

  void write(std::string_view line) override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumivane::linux_platform
