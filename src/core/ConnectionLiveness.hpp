/*
 * Holds one connection's liveness record: last receive time, last probe time, and the counts of
 * idle probes and strikes.
 */
#pragma once

#include <cstdint>
#include <optional>

namespace lumivane::ConnectionLiveness {

// The liveness record of one connection.
struct Health {
  double lastReceive = 0;
  std::optional<double> lastProbe;
  std::int64_t idleProbes = 0;
  std::int64_t strikes = 0;

  explicit Health(double now) : lastReceive(now) {}
  // Any received bytes clear both counters.
  void noteReceive(double now) {
    lastReceive = now;
    idleProbes = 0;
    strikes = 0;
  }
  friend bool operator==(const Health&, const Health&) = default;
};

}  // namespace lumivane::ConnectionLiveness
