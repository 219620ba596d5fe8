/*
 * Decides for each connection on each sweep whether to do nothing, send an idle probe or tear the
 * connection down. It works on the Health record that the caller keeps and passes in, which
 * received bytes reset. Strikes come from not-ready sweeps and from failed sends. The function
 * also compares the derived peer tables with the connection table and builds the sweep's log
 * lines.
 */
#include "core/connection/ConnectionLiveness.hpp"

#include <algorithm>

#include "core/shell/LogFormat.hpp"

namespace lumivane::ConnectionLiveness {

namespace {

// Only Health::noteReceive clears strikes. The first strike gives NoAction and the second gives
// TearDown carrying 2.
SweepAction strike(Health& health) {
  health.strikes += 1;
  if (health.strikes >= strikesToTearDown) return TearDown{StrikesReached{health.strikes}};
  return NoAction{};
}

std::vector<std::string> missingFrom(const std::set<std::string>& members,
                                     const std::set<std::string>& keys) {
  std::vector<std::string> out;  // a std::set iterates in ascending order
  for (const auto& m : members)
    if (!keys.contains(m)) out.push_back(m);
  return out;
}

}  // namespace

SweepAction sweep(Health& health, TransportState state, double now) {
  switch (state) {
    case TransportState::ready: {
      const double idle = now - health.lastReceive;
      if (idle < idleProbeInterval) return NoAction{};
      // Example: lastReceive is 0 and no probe has been sent. At 15 a probe goes out as {15, 1,
      // logged}. At 20 the 15 s spacing holds it back, and at 30 probe #2 goes out. After a strike
      // the spacing drops to 5 s.
      const double spacing = health.strikes > 0 ? struckProbeInterval : idleProbeInterval;
      if (health.lastProbe && now - *health.lastProbe < spacing) return NoAction{};
      health.lastProbe = now;
      health.idleProbes += 1;
      // Logs the first probe since bytes last arrived, then every 20th.
      const bool shouldLog = health.idleProbes == 1 || health.idleProbes % probeLogEvery == 0;
      return Probe{static_cast<std::int64_t>(idle), health.idleProbes, shouldLog};
    }
    // Each sweep that finds the transport not ready adds a strike.
    case TransportState::notReady:
      return strike(health);
    case TransportState::terminal:
      return TearDown{TerminalState{}};
  }
  // Reached only for a value outside the three enumerators.
  return NoAction{};
}

SweepAction noteSendFailure(Health& health) {
  return strike(health);
}

Reconciliation reconcile(const std::set<std::string>& connectionKeys,
                         const std::set<std::string>& authenticated,
                         const std::set<std::string>& pendingChallenges,
                         const std::vector<std::string>& publishedPeerIds, bool isPeerReady) {
  Reconciliation r;
  r.staleAuthenticated = missingFrom(authenticated, connectionKeys);
  r.staleChallenges = missingFrom(pendingChallenges, connectionKeys);
  const std::set<std::string> published(publishedPeerIds.begin(), publishedPeerIds.end());
  // The size check catches duplicate ids: ["a", "a"] makes the set {"a"}, equal to the keys, yet
  // its size of 2 differs from 1.
  r.republishConnectedPeers =
      published != connectionKeys || publishedPeerIds.size() != connectionKeys.size();
  r.clearPeerReady = connectionKeys.empty() && isPeerReady;
  return r;
}

std::string reasonText(const TearDownReason& reason, std::string_view platformState) {
  if (auto s = std::get_if<StrikesReached>(&reason))
    return std::to_string(s->strikes) + " consecutive liveness strikes with no bytes in between";
  return "transport state " + std::string(platformState) +
         " is terminal but it was still in the table";
}

std::string tearDownLine(std::string_view name, std::string_view reasonText) {
  return "#222: connection to " + std::string(name) + " is dead \u2014 " + std::string(reasonText) +
         ". Tearing it down.";
}

std::string sendFailureTearDownLine(std::string_view name, std::int64_t strikes) {
  return tearDownLine(
      name, std::to_string(strikes) + " consecutive send failures with no bytes in between");
}

std::string probeLine(std::string_view name, const Probe& probe) {
  return "#222: idle liveness probe \u2192 " + std::string(name) + " (no bytes for " +
         std::to_string(probe.idleSeconds) + "s, probe #" + std::to_string(probe.probeNumber) +
         ").";
}

std::string reconciliationLine(const Reconciliation& r, std::size_t connectionCount) {
  return "#222: reconciled derived state \u2014 staleAuth=" +
         LogFormat::quotedList(r.staleAuthenticated) +
         " staleChallenges=" + LogFormat::quotedList(r.staleChallenges) +
         " republished=" + (r.republishConnectedPeers ? "true" : "false") +
         " clearedPeerReady=" + (r.clearPeerReady ? "true" : "false") +
         ". Connections: " + std::to_string(connectionCount) + ".";
}

}  // namespace lumivane::ConnectionLiveness
