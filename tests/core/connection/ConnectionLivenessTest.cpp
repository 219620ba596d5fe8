/*
 * Tests the connection liveness rules: sweeps that probe silent connections, strikes from send
 * failures and not-ready sweeps that lead to tear-down, table reconciliation, and the log lines.
 * Health holds the per-connection state. sweep, noteSendFailure and noteReceive read and update
 * it, and sweep and noteSendFailure return the action the caller should take.
 */
#include "core/connection/ConnectionLiveness.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using namespace ConnectionLiveness;

// All times are passed as t0 plus an offset in seconds.
constexpr double t0 = 1000;
// Inside a test body TearDown names the fixture's member function.
using Down = ConnectionLiveness::TearDown;

// Sweeps a ready, silent connection every 5 s from t0 to t0 + until, collecting the probes.
std::vector<std::pair<double, Probe>> probesOverSilence(Health& h, double until) {
  std::vector<std::pair<double, Probe>> probes;
  // t is the offset from t0, and each probe is recorded with that offset.
  for (double t = 5; t <= until; t += sweepInterval) {
    auto action = sweep(h, TransportState::ready, t0 + t);
    // Only probes are kept, and any other action from the sweep is dropped.
    if (auto p = std::get_if<Probe>(&action)) probes.emplace_back(t, *p);
  }
  return probes;
}

TEST(ConnectionLiveness, ProbesASilentConnectionEvery15SecondsAndLogsTheFirstAndEvery20th) {
  Health h(t0);
  // 14.9 s of silence falls short of the 15 s needed for a probe.
  EXPECT_EQ(sweep(h, TransportState::ready, t0 + 14.9), SweepAction{NoAction{}});

  auto probes = probesOverSilence(h, 15 * 41);
  ASSERT_EQ(probes.size(), 41u);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i + 1);
    EXPECT_EQ(probes[i].first, 15.0 * static_cast<double>(n));
    EXPECT_EQ(probes[i].second.probeNumber, n);
    EXPECT_EQ(probes[i].second.idleSeconds, 15 * n);
    // A probe is logged on the first and on every twentieth, so 1, 20 and 40 among these 41.
    EXPECT_EQ(probes[i].second.shouldLog, n == 1 || n == 20 || n == 40) << n;
  }
  EXPECT_EQ(h.lastProbe, t0 + 15 * 41);
}

TEST(ConnectionLiveness, ReportsWholeIdleSecondsTruncated) {
  Health h(t0);
  // 15.99 s of silence is reported as 15 whole seconds.
  EXPECT_EQ(sweep(h, TransportState::ready, t0 + 15.99), (SweepAction{Probe{15, 1, true}}));
}

TEST(ConnectionLiveness, ProbesEvery5SecondsOnceASendHasFailedAndTearsDownAtTheSecond) {
  Health h(t0);
  ASSERT_EQ(sweep(h, TransportState::ready, t0 + 15), (SweepAction{Probe{15, 1, true}}));
  EXPECT_EQ(noteSendFailure(h), SweepAction{NoAction{}});
  EXPECT_EQ(h.strikes, 1);
  // After one strike, the interval drops to 5 s from the last probe at 15 s. So 19.9 gets nothing
  // and 20 probes, and these later probes are not logged.
  EXPECT_EQ(sweep(h, TransportState::ready, t0 + 19.9), SweepAction{NoAction{}});
  EXPECT_EQ(sweep(h, TransportState::ready, t0 + 20), (SweepAction{Probe{20, 2, false}}));
  EXPECT_EQ(sweep(h, TransportState::ready, t0 + 25), (SweepAction{Probe{25, 3, false}}));
  // The second failure with no bytes in between reaches two strikes and tears down.
  EXPECT_EQ(noteSendFailure(h), (SweepAction{Down{StrikesReached{2}}}));
}

TEST(ConnectionLiveness, ReceivedBytesClearStrikesAndProbesButKeepTheProbeTime) {
  Health h(t0);
  sweep(h, TransportState::ready, t0 + 15);
  noteSendFailure(h);
  h.noteReceive(t0 + 16);
  EXPECT_EQ(h.strikes, 0);
  EXPECT_EQ(h.idleProbes, 0);
  EXPECT_EQ(h.lastProbe, t0 + 15);
  // Silent again from t0 + 16: the next probe needs 15 s of silence and 15 s since the last.
  EXPECT_EQ(sweep(h, TransportState::ready, t0 + 30), SweepAction{NoAction{}});
  EXPECT_EQ(sweep(h, TransportState::ready, t0 + 31), (SweepAction{Probe{15, 1, true}}));
  // A failure before the next receive counts from zero again.
  EXPECT_EQ(noteSendFailure(h), SweepAction{NoAction{}});
}

TEST(ConnectionLiveness, TearsDownAConnectionThatIsNotReadyAtTwoSweeps) {
  Health h(t0);
  EXPECT_EQ(sweep(h, TransportState::notReady, t0 + 5), SweepAction{NoAction{}});
  // Each not-ready sweep adds a strike, and the second one tears down.
  EXPECT_EQ(sweep(h, TransportState::notReady, t0 + 10), (SweepAction{Down{StrikesReached{2}}}));
}

TEST(ConnectionLiveness, StrikesFromSendsAndSweepsAddUp) {
  Health h(t0);
  noteSendFailure(h);
  // One send failure plus one not-ready sweep make two strikes.
  EXPECT_EQ(sweep(h, TransportState::notReady, t0 + 5), (SweepAction{Down{StrikesReached{2}}}));
}

TEST(ConnectionLiveness, TearsDownATerminalTransportAtOnce) {
  Health h(t0);
  EXPECT_EQ(sweep(h, TransportState::terminal, t0), (SweepAction{Down{TerminalState{}}}));
  // Tearing down for a terminal state leaves Health equal to a fresh one.
  EXPECT_EQ(h, Health(t0));
}

TEST(ConnectionLiveness, RecognisesOnlyTheExactProbe) {
  EXPECT_TRUE(isProbe("LIVENESS_PROBE"));
  EXPECT_FALSE(isProbe("LIVENESS_PROBE "));
  EXPECT_FALSE(isProbe("liveness_probe"));
}

// staleAuth and staleChallenges hold the entries absent from keys, in set order. republished is
// set when the published list differs from keys, duplicates included. clearedPeerReady is set when
// peerReady holds while keys is empty.
TEST(ConnectionLiveness, ReconcilesDerivedTablesWithTheConnectionTable) {
  struct Case {
    std::set<std::string> keys, authenticated, challenges;
    std::vector<std::string> published;
    bool peerReady;
    Reconciliation expected;
  } cases[] = {
      {{"A", "B"}, {"A"}, {"B"}, {"A", "B"}, true, {}},
      {{"A"}, {"Z", "A", "C"}, {"Y", "A"}, {"A"}, true, {{"C", "Z"}, {"Y"}, false, false}},
      {{"A"}, {}, {}, {"B"}, false, {{}, {}, true, false}},
      {{"A"}, {}, {}, {"A", "A"}, false, {{}, {}, true, false}},
      {{"A", "B"}, {}, {}, {"A"}, false, {{}, {}, true, false}},
      {{}, {"A"}, {}, {}, true, {{"A"}, {}, false, true}},
      {{}, {}, {}, {}, false, {}},
  };
  for (const auto& c : cases) {
    auto r = reconcile(c.keys, c.authenticated, c.challenges, c.published, c.peerReady);
    EXPECT_EQ(r, c.expected);
    // isEmpty must agree with equality to a default Reconciliation.
    EXPECT_EQ(r.isEmpty(), c.expected == Reconciliation{});
  }
}

// The exact texts are checked. reconciliationLine's second argument is the connection count
// printed at the end.
TEST(ConnectionLiveness, WritesItsLogLines) {
  Reconciliation r{{"A", "B"}, {}, true, true};
  EXPECT_EQ(reconciliationLine(r, 0),
            "#222: reconciled derived state \u2014 staleAuth=[\"A\", \"B\"] staleChallenges=[] "
            "republished=true clearedPeerReady=true. Connections: 0.");
  EXPECT_EQ(probeLine("studio", Probe{15, 1, true}),
            "#222: idle liveness probe \u2192 studio (no bytes for 15s, probe #1).");
  EXPECT_EQ(tearDownLine("studio", reasonText(StrikesReached{2}, "ready")),
            "#222: connection to studio is dead \u2014 2 consecutive liveness strikes with no "
            "bytes in between. Tearing it down.");
  EXPECT_EQ(tearDownLine("K", reasonText(TerminalState{}, "cancelled")),
            "#222: connection to K is dead \u2014 transport state cancelled is terminal but it "
            "was still in the table. Tearing it down.");
  EXPECT_EQ(sendFailureTearDownLine("K", 2),
            "#222: connection to K is dead \u2014 2 consecutive send failures with no bytes in "
            "between. Tearing it down.");
}

}  // namespace
}  // namespace lumivane
