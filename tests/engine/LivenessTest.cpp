/*
 * Tests the engine's liveness sweeps and its reconnection schedule on a simulated event loop whose
 * clock the tests advance by hand. The fixture builds and starts one engine, records through the
 * send hook which connection keys get a liveness probe, and lets tests put connections into the
 * connection table directly through the test peer. Each test then advances virtual time and reads
 * the console, the probe record or the test peer's state. It checks when probes go out, when a
 * connection is torn down, how drifted published state is repaired, and how reconnects back off,
 * slow-poll, defer to a higher id and stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

namespace K = SettingsKeys;
using Lines = std::vector<std::string>;

// The send hook sees frames as framed, with their terminating NUL, so the probe is matched with
// its terminator; the bare text would match no frame.
const std::string kProbeFrame = std::string("LIVENESS_PROBE") + '\0';

// A running copy whose connection table the test fills by hand; every frame sent is kept.
class Liveness : public ::testing::Test {
 protected:
  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
  ShareManager* engine = nullptr;
  // One entry per probe sent, in order and with repeats, so its size is the number of probes.
  std::vector<std::string> probesTo;

  void SetUp() override {
    // Both settings are written before build. "M-device" sorts after "A-peer" and before "Z-peer",
    // which the two reconnect tests rely on.
    machine.settings.set(K::securityChoiceResolved, true);
    machine.settings.set(K::deviceId, std::string("M-device"));
    engine = &machine.build();
    // Installed after build and before start, so frames sent while starting are seen too; only
    // probe frames are kept.
    engine->onSendForTest = [this](const std::string& key, const std::string& frame) {
      if (frame == kProbeFrame) probesTo.push_back(key);
    };
    engine->start();
    // Runs what start queued, so every test begins from a started engine at virtual time zero.
    loop.runPending();
  }
  // The first (empty) browse result set, gathered for a tenth of a second, has arrived: what
  // the test puts in the discovery tables stays.
  void afterFirstBrowse() { loop.advance(0.2); }
  // Registers `connection` under `key` as the connection table does, now.
  void add(const std::string& key, std::shared_ptr<Connection> connection) {
    // The probe helper registers the connection; the lines below set the state the sweep reads
    // alongside it.
    testPeer(*engine).addConnection(key, std::move(connection));
    // Health is stamped with the current virtual time, so silence is measured from the moment of
    // adding.
    testPeer(*engine).record(key).health = ConnectionLiveness::Health(loop.now());
    // Replaces the published list rather than appending to it: after a second add only the latest
    // key is listed.
    testPeer(*engine).connections().published.connectedPeerIds.set({key});
    testPeer(*engine).connections().published.activeConnectionCount.set(1);
  }
  // Counts exact whole-line matches, unlike the prefix counts some tests do inline.
  std::size_t count(const std::string& m) const {
    auto all = machine.console.messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), m));
  }
  bool logged(const std::string& m) const { return machine.console.hasMessage(m); }
};

// P is added at 0 s and Q at 1 s. At 15 s P has been silent for 15 s and Q for 14 s, so only P is
// probed: the threshold is reached at exactly 15 s.
TEST_F(Liveness, ASilentConnectionIsProbedAfterFifteenSecondsAndEveryFifteenAfter) {
  auto connection = std::make_shared<sim::InertConnection>();
  testPeer(*engine).connections().peerHostnames["P"] = "desk";
  add("P", connection);
  // Q arrives one second later so that at the first probe time it is still one second short.
  loop.advance(1);
  add("Q", std::make_shared<sim::InertConnection>());

  loop.advance(9);
  EXPECT_TRUE(probesTo.empty());
  loop.advance(5);  // P silent for 15 s, Q for 14 s
  EXPECT_EQ(probesTo, Lines{"P"});
  EXPECT_TRUE(logged("#222: idle liveness probe \u2192 desk (no bytes for 15s, probe #1)."));
  // Removed straight from the table, with no teardown, so every later probe belongs to P.
  testPeer(*engine).connections().table.erase("Q");

  // Eighteen more periods give probes #2 to #19, at 30 s through 285 s of P's silence.
  loop.advance(15 * 18);
  EXPECT_EQ(probesTo.size(), 19u);
  loop.advance(15);
  EXPECT_EQ(probesTo.size(), 20u);
  EXPECT_TRUE(logged("#222: idle liveness probe \u2192 desk (no bytes for 300s, probe #20)."));
  auto all = machine.console.messages();
  // Twenty probes but only two idle lines, #1 and #20: the probes in between are sent without a
  // line.
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& m) { return m.starts_with("#222: idle"); }),
            2);
  // Probing alone never ends a connection; the inert connection never answers, yet it is still
  // open after 300 s.
  EXPECT_FALSE(connection->cancelled());

  // Anything received clears the spell: the next probe is the first of a new one.
  testPeer(*engine).record("P").health.value().noteReceive(loop.now());
  // After the receive, 15 s of silence makes the next probe number 1 again, and it is logged.
  loop.advance(15);
  EXPECT_TRUE(logged("#222: idle liveness probe \u2192 desk (no bytes for 15s, probe #1)."));
}

// The first probe goes out at 15 s. One send failure shortens the probe interval to 5 s, giving
// probes at 20 s and 25 s. A second failure tears the connection down at once.
TEST_F(Liveness, OneSendFailureQuickensProbesAndASecondTearsTheConnectionDown) {
  auto connection = std::make_shared<sim::InertConnection>();
  add("P", connection);
  loop.advance(15);
  ASSERT_EQ(probesTo.size(), 1u);

  // The failure is reported by connection object, not by key; the engine finds it in the table.
  testPeer(*engine).noteSendFailure(connection);
  loop.advance(5);
  EXPECT_EQ(probesTo.size(), 2u);
  loop.advance(5);
  EXPECT_EQ(probesTo.size(), 3u);
  EXPECT_FALSE(connection->cancelled());

  // A connection that is not in the table counts nothing.
  testPeer(*engine).noteSendFailure(std::make_shared<sim::InertConnection>());
  EXPECT_FALSE(connection->cancelled());

  // No bytes arrived since the first failure, so this second one ends the connection immediately,
  // without waiting for a sweep.
  testPeer(*engine).noteSendFailure(connection);
  EXPECT_TRUE(connection->cancelled());
  EXPECT_TRUE(
      logged("#222: connection to P is dead \u2014 2 consecutive send failures with no "
             "bytes in between. Tearing it down."));
  // The health record goes with the connection.
  EXPECT_FALSE(testPeer(*engine).hasHealth("P"));
}

// Sweeps run every 5 s. The sweep at 5 s gives the never-ready connection its first strike, and
// the sweep at 10 s gives the second, which ends it.
TEST_F(Liveness, AConnectionThatNeverBecomesReadyGoesAtTheSecondSweep) {
  // Dialled across a partition, it stays preparing.
  sim::SimNetwork net{loop};
  auto& me = net.addHost("me", {{"eth0", "10.0.0.1"}});
  net.addHost("far", {{"eth0", "10.0.0.2"}});
  net.partition("me", "far");
  // The partition keeps this dial from ever completing, so after start it stays preparing.
  auto connection = me.connect(Endpoint::hostPort("10.0.0.2", 4711), {Bytes{1}, Bytes{2}});
  connection->start();
  loop.runPending();
  add("P", connection);

  loop.advance(5);
  // One strike is not enough to end the connection.
  EXPECT_NE(connection->state().stage, ConnectionState::Stage::cancelled);
  loop.advance(5);
  EXPECT_EQ(connection->state().stage, ConnectionState::Stage::cancelled);
  EXPECT_TRUE(
      logged("#222: connection to P is dead \u2014 2 consecutive liveness strikes with "
             "no bytes in between. Tearing it down."));
}

// The connection is cancelled before it is added. The first sweep, at 5 s, finds its terminal
// state and removes it without counting strikes.
TEST_F(Liveness, AClosedTransportStillInTheTableGoesAtTheNextSweep) {
  auto connection = std::make_shared<sim::InertConnection>();
  connection->cancel();
  add("P", connection);
  loop.advance(5);
  EXPECT_TRUE(
      logged("#222: connection to P is dead \u2014 transport state cancelled is terminal "
             "but it was still in the table. Tearing it down."));
}

// Authentication and challenges live in each connection's record and cannot outlive it; the
// published ids and the ready flag can.
TEST_F(Liveness, DerivedTablesThatDriftFromTheConnectionTableAreRepaired) {
  // Nothing is added, so the table is empty while the published state names a peer and claims one
  // is ready.
  testPeer(*engine).connections().published.connectedPeerIds.set({"gone"});
  testPeer(*engine).connections().published.isPeerReady.set(true);
  loop.advance(5);

  EXPECT_TRUE(testPeer(*engine).connections().authenticatedPeers().empty());
  EXPECT_TRUE(engine->view().connections.connectedPeerIds.get().empty());
  EXPECT_FALSE(engine->view().connections.isPeerReady.get());
  // Both published values are repaired in one sweep and reported in exactly one line.
  EXPECT_EQ(count("#222: reconciled derived state \u2014 staleAuth=[] staleChallenges=[] "
                  "republished=true clearedPeerReady=true. Connections: 0."),
            1u);
  // The next sweep finds nothing to repair, so no second reconciled line appears.
  loop.advance(5);
  auto all = machine.console.messages();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& m) { return m.starts_with("#222: reconciled"); }),
            1);
}

// The delays the reconnection schedule logs, in order.
std::vector<int> scheduledDelays(const Lines& lines, const std::string& peerId) {
  // regex_match has to match the whole line; the attempt number is captured, but only the delay is
  // collected.
  const std::regex pattern("Scheduling reconnect to " + peerId +
                           " in (\\d+)s \\(attempt (\\d+)\\)\\.");
  std::vector<int> delays;
  for (const auto& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, pattern)) delays.push_back(std::stoi(m[1]));
  }
  return delays;
}

// Cumulative run times are 2, 7, 17 and 37 s, then every 30 s up to 577 s. Past the 600 s deadline
// the peer is still advertised, so runs at 607 s and 667 s slow-poll at 60 s. The run at 727 s
// gives up once the peer is no longer advertised.
TEST_F(Liveness, ReconnectionBacksOffThenSlowPollsWhileAdvertisedAndGivesUpAfter) {
  const std::string peer = "A-peer";  // dialled at once, but a dial is already under way
  afterFirstBrowse();
  testPeer(*engine).discovery().knownEndpoints.insert_or_assign(
      peer, Endpoint::hostPort("10.9.9.9", 4711));
  testPeer(*engine).discovery().advertisedPeerIds.insert(peer);
  // The dial stays under way for the whole test, so no attempt connects and the schedule passes
  // through every stage.
  testPeer(*engine).discovery().pendingConnections.insert(peer);
  testPeer(*engine).scheduleReconnect(peer);
  // 700 s covers both slow polls; the next run, at 727 s, lies beyond it.
  loop.advance(700);

  auto delays = scheduledDelays(machine.console.messages(), peer);
  std::vector<int> expected = {2, 5, 10, 20};
  // Every 30 s up to 600 s after the drop (first at 37 s, the last at 577 s), then 60 s.
  for (int t = 37; t <= 600; t += 30)
    expected.push_back(30);
  expected.push_back(60);  // at 607 s
  expected.push_back(60);  // at 667 s
  EXPECT_EQ(delays, expected);
  // One slow-poll line for each 60 s delay.
  EXPECT_EQ(count("Reconnect to A-peer: past the deadline but still advertised \u2014 "
                  "slow-polling every 60s (#204)."),
            2u);

  testPeer(*engine).discovery().advertisedPeerIds.erase(peer);
  // This reaches the run at 727 s, past the deadline and no longer advertised.
  loop.advance(60);
  EXPECT_TRUE(
      logged("Reconnect to A-peer gave up \u2014 past the deadline and no longer "
             "advertised."));
  // All three per-peer maps are cleared when the schedule gives up.
  EXPECT_TRUE(testPeer(*engine).liveness().reconnectWorkItems.empty());
  EXPECT_TRUE(testPeer(*engine).liveness().reconnectAttempts.empty());
  EXPECT_TRUE(testPeer(*engine).liveness().reconnectDeadlines.empty());
  loop.advance(600);
  // No further schedule lines appear in the next 600 s.
  EXPECT_EQ(scheduledDelays(machine.console.messages(), peer).size(), expected.size());
}

// Runs fall at 2, 7 and 17 s. The two inside the twelve-second grace defer; the one at 17 s dials.
TEST_F(Liveness, TheLowerIdentifierLeavesTheFirstTwelveSecondsToThePeer) {
  const std::string peer = "Z-peer";  // greater than ours: it redials first
  afterFirstBrowse();
  testPeer(*engine).discovery().knownEndpoints.insert_or_assign(
      peer, Endpoint::hostPort("10.9.9.9", 4711));
  testPeer(*engine).scheduleReconnect(peer);
  const std::string deferral = "Reconnect: deferring dial to Z-peer (lower-UUID grace).";
  const std::string dial = "Attempting connection to Z-peer (reconnect)...";

  // The first run, after the 2 s delay, defers.
  loop.advance(2);
  EXPECT_EQ(count(deferral), 1u);
  // The second run, at 7 s, is still inside the grace and defers.
  loop.advance(5);
  EXPECT_EQ(count(deferral), 2u);
  // 16 s: the next run, due after a 10 s delay, has not come yet.
  loop.advance(9);
  EXPECT_EQ(count(dial), 0u);
  // Past the grace, this run dials and logs no deferral.
  loop.advance(1);  // 17 s after the drop
  EXPECT_EQ(count(deferral), 2u);
  EXPECT_EQ(count(dial), 1u);

  // A registered connection ends the schedule at its next run.
  testPeer(*engine).addConnection(peer, std::make_shared<sim::InertConnection>());
  // The next run, at 37 s, sees the registered connection and ends the schedule without dialling
  // again.
  loop.advance(60);
  EXPECT_TRUE(testPeer(*engine).liveness().reconnectWorkItems.empty());
  EXPECT_EQ(count(dial), 1u);
}

TEST_F(Liveness, StoppingCancelsEveryPendingReconnection) {
  testPeer(*engine).discovery().knownEndpoints.insert_or_assign(
      "A-peer", Endpoint::hostPort("10.9.9.9", 4711));
  testPeer(*engine).scheduleReconnect("A-peer");
  // Stop clears the pending work items synchronously, before any time passes.
  engine->stop();
  EXPECT_TRUE(testPeer(*engine).liveness().reconnectWorkItems.empty());
  // 30 s passes the first delays, and still nothing dials.
  loop.advance(30);
  EXPECT_FALSE(logged("Attempting connection to A-peer (reconnect)..."));
}

}  // namespace
}  // namespace lumivane
