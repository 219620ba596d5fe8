#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ports/Console.hpp"
#include "ports/Random.hpp"
#include "ports/SystemInfo.hpp"

namespace lumivane::linux_platform {

class LinuxSystemInfo final : public SystemInfo {
 public:
  explicit LinuxSystemInfo(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  std::string hostName() const override;
  std::string osName() const override;
  std::string osVersion() const override;
  std::vector<std::string> arguments() const override { return arguments_; }
  std::int64_t processId() const override;
  std::vector<InterfaceAddress> interfaceAddresses() const override;

 private:
  std::vector<std::string> arguments_;
};

// Standard output, one whole line per write, flushed, so that lines from several threads
// never interleave and nothing is lost when the process is killed.
class StdoutConsole final : public Console {
 public:
  void printLine(std::string_view line) override;

 private:
  std::mutex mutex_;
};

// The operating system's cryptographic random source.
class SystemRandom final : public Random {
 public:
  std::uint64_t next() override;
};

}  // namespace lumivane::linux_platform
