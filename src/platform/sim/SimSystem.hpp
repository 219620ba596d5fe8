/*
 * Test doubles for the system ports: host facts a test can edit, session events a test fires by
 * hand, and a seeded random source that repeats its sequence and can be made to fail. Each keeps
 * plain public state that a test sets before or during a run, and the overrides return that state
 * as it stands.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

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
  // One IPv4 and one IPv6 address on the same interface, so code that chooses by address family
  // finds both.
  std::vector<InterfaceAddress> interfaces = {{"eth0", "192.168.1.10", true, 24},
                                              {"eth0", "fe80::10", true, 64}};

  std::string hostName() const override { return host; }
  std::string osName() const override { return os; }
  std::string osVersion() const override { return osRelease; }
  std::vector<std::string> arguments() const override { return args; }
  std::int64_t processId() const override { return pid; }
  std::vector<InterfaceAddress> interfaceAddresses() const override { return interfaces; }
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
  // Calls every handler registered so far, in registration order; with none registered nothing
  // happens.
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
  // Each call advances the state by a fixed step and mixes the result, so equal seeds give equal
  // sequences.
  std::uint64_t next() override {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Fails while `failing` is set, as an exhausted or broken system source would.
  bool fill(std::span<std::uint8_t> out) override {
    if (failing) return false;
    // Each byte takes the low eight bits of a fresh draw, advancing the same sequence next() uses.
    for (auto& b : out)
      b = static_cast<std::uint8_t>(next());
    return true;
  }
  bool failing = false;

 private:
  std::uint64_t state_;
};

}  // namespace lumivane::sim
