#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ports/Console.hpp"
#include "ports/Random.hpp"
#include "ports/SystemEvents.hpp"
#include "ports/SystemInfo.hpp"

namespace lumivane::sim {

struct SimSystemInfo final : SystemInfo {
  std::string host = "sim-host";
  std::string os = "Linux";
  std::string osRelease = "6.1.0-sim";
  std::vector<std::string> args;
  std::int64_t pid = 4242;
  std::vector<InterfaceAddress> interfaces = {{"eth0", "192.168.1.10", true, 24},
                                              {"eth0", "fe80::10", true, 64}};

  std::string hostName() const override { return host; }
  std::string osName() const override { return os; }
  std::string osVersion() const override { return osRelease; }
  std::vector<std::string> arguments() const override { return args; }
  std::int64_t processId() const override { return pid; }
  std::vector<InterfaceAddress> interfaceAddresses() const override { return interfaces; }
};

// Keeps every printed line for assertions.
class RecordingConsole final : public Console {
 public:
  void printLine(std::string_view line) override {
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

// Session notifications that a test raises by hand.
class SimSystemEvents final : public SystemEvents {
 public:
  void observeApplicationActivation(std::function<void()> handler) override {
    activation_.push_back(std::move(handler));
  }
  void observeSystemSleep(std::function<void()> handler) override {
    sleep_.push_back(std::move(handler));
  }
  void activateApplication() {
    for (auto& handler : activation_)
      handler();
  }
  void goToSleep() {
    for (auto& handler : sleep_)
      handler();
  }

 private:
  std::vector<std::function<void()>> activation_;
  std::vector<std::function<void()>> sleep_;
};

// A repeatable generator (SplitMix64).
class SeededRandom final : public Random {
 public:
  explicit SeededRandom(std::uint64_t seed = 1) : state_(seed) {}
  std::uint64_t next() override {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

}  // namespace lumivane::sim
