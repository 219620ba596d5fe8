#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumivane::ConnectionLiveness {

// A dead TCP path can go unnoticed for a long time; the sweep probes silent connections so the
// local stack has data to fail on, and tears down what stays broken.
inline constexpr double sweepInterval = 5.0;
inline constexpr double idleProbeInterval = 15.0;
inline constexpr std::int64_t strikesToTearDown = 2;
inline constexpr std::string_view probeMessage = "LIVENESS_PROBE";
inline constexpr std::int64_t probeLogEvery = 20;
// Equals the TCP drop time set on every connection.
inline constexpr int retransmitDropSeconds = 15;
// Probe spacing once a strike has been counted.
inline constexpr double struckProbeInterval = 5.0;

// The liveness record of one connection.
struct Health {
  double lastReceive = 0;
  std::optional<double> lastProbe;
  std::int64_t idleProbes = 0;
  std::int64_t strikes = 0;

  explicit Health(double now) : lastReceive(now) {}
  void noteReceive(double now) {
    lastReceive = now;
    idleProbes = 0;
    strikes = 0;
  }
  friend bool operator==(const Health&, const Health&) = default;
};

enum class TransportState { ready, notReady, terminal };

struct StrikesReached {
  std::int64_t strikes;
  friend bool operator==(const StrikesReached&, const StrikesReached&) = default;
};
struct TerminalState {
  friend bool operator==(const TerminalState&, const TerminalState&) = default;
};
using TearDownReason = std::variant<StrikesReached, TerminalState>;

struct Probe {
  std::int64_t idleSeconds;
  std::int64_t probeNumber;
  bool shouldLog;
  friend bool operator==(const Probe&, const Probe&) = default;
};
struct TearDown {
  TearDownReason reason;
  friend bool operator==(const TearDown&, const TearDown&) = default;
};
struct NoAction {
  friend bool operator==(const NoAction&, const NoAction&) = default;
};
using SweepAction = std::variant<NoAction, Probe, TearDown>;

// Derived tables that have drifted from the connection table.
struct Reconciliation {
  std::vector<std::string> staleAuthenticated;
  std::vector<std::string> staleChallenges;
  bool republishConnectedPeers = false;
  bool clearPeerReady = false;

  bool isEmpty() const {
    return staleAuthenticated.empty() && staleChallenges.empty() && !republishConnectedPeers &&
           !clearPeerReady;
  }
  friend bool operator==(const Reconciliation&, const Reconciliation&) = default;
};

// One sweep of one connection; updates `health`.
SweepAction sweep(Health& health, TransportState state, double now);

// A send on the connection failed; updates `health`.
SweepAction noteSendFailure(Health& health);

inline bool isProbe(std::string_view message) {
  return message == probeMessage;
}

Reconciliation reconcile(const std::set<std::string>& connectionKeys,
                         const std::set<std::string>& authenticated,
                         const std::set<std::string>& pendingChallenges,
                         const std::vector<std::string>& publishedPeerIds, bool isPeerReady);

// The log lines of the sweep. `name` is the peer's host name when known, else its key;
// `platformState` is the transport's own name for its state.
std::string reasonText(const TearDownReason& reason, std::string_view platformState);
std::string tearDownLine(std::string_view name, std::string_view reasonText);
std::string sendFailureTearDownLine(std::string_view name, std::int64_t strikes);
std::string probeLine(std::string_view name, const Probe& probe);
std::string reconciliationLine(const Reconciliation& r, std::size_t connectionCount);

}  // namespace lumivane::ConnectionLiveness
