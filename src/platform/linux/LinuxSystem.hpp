/*
 * Declares the Linux implementations of the SystemInfo and Random ports. LinuxSystemInfo keeps the
 * command-line arguments it is given and returns a copy of them on each arguments() call.
 */
#pragma once

#include <string>
#include <vector>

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
  // Set only by the constructor; no method changes it.
  std::vector<std::string> arguments_;
};

// The operating system's cryptographic random source.
class SystemRandom final : public Random {
 public:
  std::uint64_t next() override;
  bool fill(std::span<std::uint8_t> out) override;
};

}  // namespace lumivane::linux_platform
