/*
 * Runs the connection layer of several ShareManager engines together on the OnMesh fixture, where
 * every machine shares one simulated network, discovery registry and virtual clock (`loop`). Each
 * test adds machines with add(), starts their engines, advances the clock and then checks the
 * connection tables through keys(), log lines, published view values and the network's
 * open-connection count. The scenarios cover discovery and the greeting, a stop followed by a
 * restart, both sides dialling each other under varied delays and link latencies, a peer leaving
 * during a control handoff, and a second machine claiming an identifier that is already trusted.
 * Every parameter struct has a `name` field that serves both PrintTo and the generated test name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/MeshSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {
namespace {

using test::count;
using test::firstMatch;
using test::logged;
using ConnectionMesh = test::OnMesh;
using Lines = std::vector<std::string>;

// The tests rely on how these identifiers compare as strings, A-copy < M-copy < Z-copy, so Z-copy
// is always the greater side and M-copy sorts between the other two.
const std::string kA = "A-copy";
const std::string kM = "M-copy";
const std::string kZ = "Z-copy";

// The one connection `machine` holds under `key`.
std::shared_ptr<Connection> connectionOf(sim::SimMachine& machine, const std::string& key) {
  // Dereferences machine.engine, so it only works on a machine whose engine exists.
  return test::connectionOf(*machine.engine, key);
}

// Ports are assigned when a listener starts, so this only gives a usable port after start() and a
// loop turn.
std::uint16_t listenPort(sim::SimMachine& machine) {
  return test::listenPort(*machine.engine);
}

// Both ends of one TCP connection: what one side dialled from is what the other sees.
bool sameConnection(const std::shared_ptr<Connection>& one,
                    const std::shared_ptr<Connection>& other) {
  return one && other &&
         ((one->localEndpoint() == other->remoteEndpoint() &&
           one->remoteEndpoint() == other->localEndpoint()) ||
          (other->localEndpoint() == one->remoteEndpoint() &&
           other->remoteEndpoint() == one->localEndpoint()));
}

TEST_F(ConnectionMesh, TwoCopiesFindEachOtherConnectAndGreet) {
  auto& a = add(kA, "alpha", "192.168.1.10");
  auto& z = add(kZ, "zulu", "192.168.1.20");
  std::vector<std::pair<std::string, std::string>> heardByA;
  // A accepts Z's dial under a provisional key that ends in a random suffix, so every such key is
  // collapsed to its prefix to keep the comparison deterministic.
  a.engine->onMessageForTest = [&](const std::string& key, const std::string& message, auto) {
    heardByA.emplace_back(key.starts_with("incoming-") ? "incoming-" : key, message);
  };
  a.engine->start();
  z.engine->start();
  // Five virtual seconds leaves time for discovery, the dial, the handshake and the greetings
  // before any check runs.
  loop.advance(5);

  // Each advertises its identifier on the port its listener got.
  std::vector<std::string> names;
  for (const auto& service : registry.advertised()) {
    EXPECT_EQ(service.type, ShareManager::SERVICE_TYPE);
    names.push_back(service.name);
  }
  // The names are compared as an ordered list, so both the set of names and their order must
  // match.
  EXPECT_EQ(names, (Lines{kA, kZ}));
  EXPECT_TRUE(logged(a, "Listener ready on port " + std::to_string(listenPort(a))));

  // The greater identifier dialled; both hold the one connection under the other's name.
  EXPECT_EQ(keys(a), Lines{kZ});
  EXPECT_EQ(keys(z), Lines{kA});
  EXPECT_TRUE(sameConnection(connectionOf(a, kZ), connectionOf(z, kA)));
  // The test expects 2 for the single connection the machines share, which rules out a leftover
  // second dial.
  EXPECT_EQ(net.openConnectionCount(), 2u);
  // firstMatch takes a regex: a provisional key is "incoming-" plus four uppercase hex digits, and
  // it is renamed to Z-copy once Z greets.
  EXPECT_TRUE(firstMatch(a, "Renamed connection key incoming-[0-9A-F]{4} -> Z-copy\\. Total: 1"));
  // Z dialled, so it registers the connection under A's identifier at once and needs no rename.
  EXPECT_TRUE(logged(z, "Connection SUCCESS with A-copy. Total: 1"));
  for (auto* m : {&a, &z}) {
    EXPECT_TRUE(m->engine->view().connections.isPeerReady.get());
    EXPECT_EQ(m->engine->view().connections.activeConnectionCount.get(), 1);
  }
  EXPECT_TRUE(logged(a, "Peer Z-copy is READY."));
  EXPECT_TRUE(logged(z, "Peer A-copy is READY."));

  // What A heard first is Z's greeting, in order. Z's platform stuck; its host name is a claim
  // that the log and the trust prompt show, and is saved once the user trusts Z.
  ASSERT_GE(heardByA.size(), 3u);
  // The greeting arrives before the rename, so it is heard under the provisional key; its fields
  // are identifier, host name and platform. The later messages arrive under Z-copy.
  EXPECT_EQ(heardByA[0],
            (std::pair<std::string, std::string>{"incoming-", "PEER_HELLO Z-copy zulu linux"}));
  EXPECT_EQ(heardByA[1], (std::pair<std::string, std::string>{kZ, "DISPLAY_INFO 1920 1080"}));
  // Only the 16-character prefix "DISPLAY_SCREENS " is checked, trailing space included, because
  // the screen list that follows is not fixed here.
  EXPECT_EQ(heardByA[2].second.substr(0, 16), "DISPLAY_SCREENS ");
  // peerHostname already answers with the claimed name, while the peerHostnames map stays without
  // Z until the next line confirms it.
  EXPECT_EQ(a.engine->peerHostname(kZ), "zulu");
  EXPECT_EQ(z.engine->peerHostname(kA), "alpha");
  EXPECT_FALSE(testPeer(*a.engine).connections().peerHostnames.contains(kZ));
  EXPECT_EQ(testPeer(*a.engine).connections().peerPlatforms.at(kZ), "linux");
  a.engine->resolvePeerConfirmation(kZ, true);
  EXPECT_EQ(testPeer(*a.engine).connections().peerHostnames.at(kZ), "zulu");

  // Each read the other's certificate off the connection.
  EXPECT_EQ(test::capturedFingerprint(*a.engine, kZ), test::ownFingerprint(*z.engine));
  EXPECT_EQ(test::capturedFingerprint(*z.engine, kA), test::ownFingerprint(*a.engine));

  // Quiet from then on: one connection, no redials.
  loop.advance(120);
  EXPECT_EQ(keys(a), Lines{kZ});
  EXPECT_EQ(count(a, "Connection SUCCESS"), 1u);
  EXPECT_EQ(count(z, "Connection SUCCESS"), 1u);
}

TEST_F(ConnectionMesh, StoppingWithdrawsTheServiceAndStartingAgainReconnects) {
  auto& a = add(kA, "alpha", "192.168.1.10");
  auto& z = add(kZ, "zulu", "192.168.1.20");
  a.engine->start();
  z.engine->start();
  loop.advance(5);
  ASSERT_EQ(keys(a), Lines{kZ});

  // Stopping withdraws A's advertisement, so only Z's remains in the registry.
  a.engine->stop();
  loop.advance(1);
  EXPECT_EQ(registry.advertised().size(), 1u);
  // One virtual second is enough for Z to see the close, empty its table and log the cleanup.
  EXPECT_TRUE(keys(z).empty());
  EXPECT_TRUE(logged(z, "Connection to A-copy closed"));
  EXPECT_TRUE(logged(z, "Connection to A-copy cleaned up. All control flags reset."));

  // Thirty seconds lets A advertise again and the pair reconnect to one connection.
  a.engine->start();
  loop.advance(30);
  EXPECT_EQ(keys(a), Lines{kZ});
  EXPECT_EQ(keys(z), Lines{kA});
  EXPECT_EQ(net.openConnectionCount(), 2u);
}

// ---------------------------------------------------------------- dialling each other at once

struct CrossDialCase {
  const char* name;
  double lesserDelay;  // after the greater copy dials, the lesser dials
  // Delay on the alpha-zulu link, passed to net.setLatency. The case names treat twice this value
  // as a round trip, so 0.002 is one round trip at 0.001.
  double latency;
  // Lets gtest print the case by its name instead of its raw bytes.
  friend void PrintTo(const CrossDialCase& c, std::ostream* os) { *os << c.name; }
};

class CrossDial : public ConnectionMesh, public ::testing::WithParamInterface<CrossDialCase> {};

TEST_P(CrossDial, EndsWithExactlyOneConnectionBothSidesAgreeOn) {
  const auto& c = GetParam();
  // Neither learns of the other through discovery: both dial by address, as redials do.
  auto& a = add(kA, "alpha", "192.168.1.10", {.discovers = false});
  auto& z = add(kZ, "zulu", "192.168.1.20", {.discovers = false});
  net.setLatency("alpha", "zulu", c.latency);
  a.engine->start();
  z.engine->start();
  // One loop turn lets both listeners bind, so listenPort returns the real ports used to build toA
  // and toZ.
  loop.runPending();
  const auto toA = Endpoint::hostPort("192.168.1.10", listenPort(a));
  const auto toZ = Endpoint::hostPort("192.168.1.20", listenPort(z));

  // The greater copy dials first; the lesser dial follows after lesserDelay.
  testPeer(*z.engine).connect(toA, kA, true);
  // At zero the clock is not advanced, so both dials are issued in the same loop turn.
  if (c.lesserDelay > 0) loop.advance(c.lesserDelay);
  testPeer(*a.engine).connect(toZ, kZ, true);
  loop.advance(5);

  // Whatever the timing, both sides end with one connection, and it is the same one.
  EXPECT_EQ(keys(a), Lines{kZ});
  EXPECT_EQ(keys(z), Lines{kA});
  EXPECT_TRUE(sameConnection(connectionOf(a, kZ), connectionOf(z, kA)));
  EXPECT_EQ(net.openConnectionCount(), 2u);
  EXPECT_TRUE(a.engine->view().connections.isPeerReady.get());
  EXPECT_TRUE(z.engine->view().connections.isPeerReady.get());

  // And it stays that way: no tear-down, no redial.
  const auto successes = count(a, "Connection SUCCESS") + count(z, "Connection SUCCESS");
  loop.advance(120);
  EXPECT_TRUE(sameConnection(connectionOf(a, kZ), connectionOf(z, kA)));
  EXPECT_EQ(count(a, "Connection SUCCESS") + count(z, "Connection SUCCESS"), successes);
  EXPECT_EQ(count(a, "Scheduling reconnect"), 0u);
  EXPECT_EQ(count(z, "Scheduling reconnect"), 0u);
}

// At latency 0.001 the delays 0, 0.001, 0.002 and 0.004 put the lesser dial at once, half a round
// trip, one and two round trips later. On the 0.05 link, 0.07 falls between one-way (0.05) and a
// round trip (0.1), and 0.15 is one and a half round trips.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrossDial,
    ::testing::Values(CrossDialCase{"same_instant", 0, 0.001},
                      CrossDialCase{"lesser_a_moment_later", 0.001, 0.001},
                      CrossDialCase{"lesser_a_round_trip_later", 0.002, 0.001},
                      CrossDialCase{"lesser_two_round_trips_later", 0.004, 0.001},
                      CrossDialCase{"slow_link_same_instant", 0, 0.05},
                      CrossDialCase{"slow_link_lesser_later", 0.07, 0.05},
                      CrossDialCase{"slow_link_lesser_much_later", 0.15, 0.05}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a peer leaving

struct LeaveCase {
  const char* name;
  bool controlling;  // else being controlled
  // When false, a third machine, M, stays connected to A after Z leaves.
  bool lastConnection;
  friend void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }
};

class PeerLeaving : public ConnectionMesh, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(PeerLeaving, EndsTheSessionWithItAndResetsEverythingWithTheLastConnection) {
  const auto& c = GetParam();
  auto& a = add(kA, "alpha", "192.168.1.10");
  auto& z = add(kZ, "zulu", "192.168.1.20");
  // M is added only in the not-last cases, so A then holds two connections.
  if (!c.lastConnection) add(kM, "mike", "192.168.1.30");
  mesh.startAll();
  loop.advance(5);
  ASSERT_EQ(keys(a).size(), c.lastConnection ? 1u : 2u);

  auto& engine = *a.engine;
  // Presets a nonzero modifier mask, so the checks below can show whether leaving clears it.
  testPeer(engine).injection().inboundModifierFlags = 0x100;
  // Forges handoff state naming Z, as if control had been handed over, so that Z's departure has a
  // session to end.
  if (c.controlling) {
    testPeer(engine).handoff().controllingPeerId = kZ;
    testPeer(engine).handoff().published.isControllingRemote.set(true);
  } else {
    testPeer(engine).handoff().controlledByPeerId = kZ;
    testPeer(engine).handoff().remoteReturnEdge = SelectedEdge::left;
    testPeer(engine).handoff().remoteEntryEdge = SelectedEdge::left;
    testPeer(engine).handoff().published.isBeingControlledRemotely.set(true);
  }
  // A pending redirect toward Z, which leaving must also clear.
  testPeer(engine).handoff().pendingRedirectPeerId = kZ;
  testPeer(engine).handoff().pendingRedirectEdge = SelectedEdge::top;
  std::vector<bool> controlledSeen;
  // Records every value the flag publishes, so the test can tell whether the reset reached
  // observers.
  auto watch = engine.view().handoff.isBeingControlledRemotely.observe(
      [&] { controlledSeen.push_back(engine.view().handoff.isBeingControlledRemotely.get()); });

  // runPending delivers the close before leftAt is read, so leftAt is the moment A saw Z leave.
  z.engine->stop();
  loop.runPending();
  const double leftAt = loop.now();
  loop.advance(1);

  EXPECT_TRUE(logged(a, "Connection to Z-copy closed"));
  EXPECT_FALSE(testPeer(engine).handoff().controllingPeerId);
  EXPECT_FALSE(testPeer(engine).handoff().controlledByPeerId);
  EXPECT_FALSE(engine.view().handoff.isControllingRemote.get());
  EXPECT_FALSE(engine.view().handoff.isBeingControlledRemotely.get());
  EXPECT_FALSE(testPeer(engine).handoff().remoteReturnEdge);
  EXPECT_FALSE(testPeer(engine).handoff().remoteEntryEdge);
  EXPECT_FALSE(testPeer(engine).handoff().pendingRedirectPeerId);
  EXPECT_FALSE(testPeer(engine).handoff().pendingRedirectEdge);
  // The control-switch time is stamped when Z leaves, within 0.01 s of leftAt.
  EXPECT_NEAR(testPeer(engine).handoff().lastControlSwitchTime, leftAt, 0.01);
  // Its observer hears the end of being controlled, and every reset of the last connection.
  if (!c.controlling || c.lastConnection) {
    ASSERT_FALSE(controlledSeen.empty());
    EXPECT_FALSE(controlledSeen.back());
  } else {
    EXPECT_TRUE(controlledSeen.empty());
  }
  // A named peer with a known address is redialled.
  EXPECT_EQ(count(a, "Scheduling reconnect to Z-copy in 2s (attempt 1)."), 1u);

  const bool resetLogged = logged(a, "Connection to Z-copy cleaned up. All control flags reset.");
  // Only the last connection triggers the full reset; with M still connected, the peer stays ready
  // and only Z's key is gone.
  if (c.lastConnection) {
    EXPECT_TRUE(resetLogged);
    EXPECT_FALSE(engine.view().connections.isPeerReady.get());
    EXPECT_EQ(testPeer(engine).injection().inboundModifierFlags, 0u);
    EXPECT_EQ(engine.view().connections.activeConnectionCount.get(), 0);
  } else {
    EXPECT_FALSE(resetLogged);
    EXPECT_TRUE(engine.view().connections.isPeerReady.get());
    // The end of being controlled lets every modifier go; a controller's stay.
    EXPECT_EQ(testPeer(engine).injection().inboundModifierFlags, c.controlling ? 0x100u : 0u);
    EXPECT_EQ(keys(a), Lines{kM});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerLeaving,
                         ::testing::Values(LeaveCase{"controlling_last", true, true},
                                           LeaveCase{"controlled_last", false, true},
                                           LeaveCase{"controlling_one_of_two", true, false},
                                           LeaveCase{"controlled_one_of_two", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- claiming a pinned identifier

struct ClaimCase {
  const char* name;
  // When true, the claimant is built with Z's identity, so its certificate matches the pin.
  bool samePinnedCertificate;
  friend void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }
};

class PinnedIdentifierClaim : public ConnectionMesh,
                              public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(PinnedIdentifierClaim, ReplacesTheConnectionOnlyWithThePinnedCertificate) {
  const auto& c = GetParam();
  auto& a = add(kA, "alpha", "192.168.1.10");
  auto& z = add(kZ, "zulu", "192.168.1.20");
  a.engine->start();
  z.engine->start();
  loop.advance(5);
  ASSERT_EQ(keys(a), Lines{kZ});
  // Kept so the test can later check whether the original connection was replaced or kept.
  const auto genuine = connectionOf(a, kZ);
  // The user trusts Z: its certificate is pinned.
  const std::string pin = test::capturedFingerprint(*a.engine, kZ).value_or("");
  a.engine->resolvePeerConfirmation(kZ, true);
  ASSERT_TRUE(a.engine->isPeerConfirmed(kZ));

  // Another machine says it is Z: an impostor with its own certificate, or Z's own identity
  // on a second connection.
  auto& claimant = add(kZ, "claimant", "192.168.1.66",
                       {.discovers = false, .sharesIdentityOf = c.samePinnedCertificate ? kZ : ""});
  // The claimant uses identifier Z-copy but has discovery off, so it only reaches A through the
  // explicit dial below.
  claimant.engine->start();
  loop.runPending();
  // Confirms the setup: only the shared identity produces a fingerprint equal to the pin.
  ASSERT_EQ(test::ownFingerprint(*claimant.engine) == pin, c.samePinnedCertificate);
  testPeer(*claimant.engine).connect(Endpoint::hostPort("192.168.1.10", listenPort(a)), kA, true);
  loop.advance(1);

  // Either way, A holds exactly one connection under Z-copy.
  EXPECT_EQ(keys(a), Lines{kZ});
  // With the pinned certificate, the claimant's connection replaces the genuine one, which is
  // cancelled, and its greeting's host name takes over.
  if (c.samePinnedCertificate) {
    EXPECT_NE(connectionOf(a, kZ), genuine);
    EXPECT_EQ(genuine->state().stage, ConnectionState::Stage::cancelled);
    EXPECT_EQ(testPeer(*a.engine).connections().peerHostnames.at(kZ), "claimant");
    EXPECT_EQ(count(a, "PIN MISMATCH"), 0u);
  } else {
    // The impostor is dropped; the genuine connection stays in the table and ready.
    EXPECT_EQ(connectionOf(a, kZ), genuine);
    EXPECT_EQ(genuine->state().stage, ConnectionState::Stage::ready);
    EXPECT_TRUE(logged(
        a, "PIN MISMATCH for Z-copy: expected " + pin + ", got " +
               *test::ownFingerprint(*claimant.engine) +
               ". DROPPING connection (possible MITM / cert changed). If this peer's identity "
               "legitimately changed (OS reinstall, keychain/signing change), clear the stale "
               "pin: tray menu \u2192 \"Reset Trusted Peers\", or relaunch with --reset-pins. See "
               "#111."));
    // Nothing the impostor said was kept.
    EXPECT_EQ(testPeer(*a.engine).connections().peerHostnames.at(kZ), "zulu");
    EXPECT_EQ(test::capturedFingerprint(*a.engine, kZ), pin);
    // Z's own side is untouched by the failed claim.
    EXPECT_TRUE(keys(z) == Lines{kA});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PinnedIdentifierClaim,
                         ::testing::Values(ClaimCase{"impostor", false},
                                           ClaimCase{"same_certificate", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane
