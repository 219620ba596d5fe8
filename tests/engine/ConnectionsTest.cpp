/*
 * Tests one copy's connection handling through the Acceptor fixture, which hands a single
 * ShareManager ScriptedConnections as if they came from its listener or from its own dials. Each
 * scripted connection records in `sent` the frames the engine writes, and replays whatever bytes
 * the test passes to deliver(). The tests check admission (interface allowlist, a cap of 16
 * connections, eviction of connections still identifying), provisional keys, the passphrase
 * challenge and the identification deadline. They also cover greeting and rename, unreadable
 * certificates, duplicate connections for one peer, close and error cleanup, and trust-filtered
 * broadcasts with send-failure strikes. Every message is NUL-terminated via frame(), and log lines
 * are checked word for word.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/common/Uuid.hpp"
#include "core/wire/DosGuard.hpp"
#include "engine/MeshSupport.hpp"
#include "engine/SettingsCodec.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/ScriptedConnection.hpp"

namespace lumivane {
namespace {

using sim::ScriptedConnection;
using Lines = std::vector<std::string>;
namespace K = SettingsKeys;

// The identifier of the copy under test; "PEER_HELLO M-device ..." claims it, and the duplicate
// rules compare other identifiers with it.
const std::string kSelf = "M-device";
const Endpoint kPeerAddress = Endpoint::hostPort("10.0.0.2", 50000);
const Endpoint kLocalAddress = Endpoint::hostPort("10.0.0.1", 49152);

std::string frame(const std::string& message) {
  // Each message ends in one NUL byte. Concatenated frames put several messages in one delivery,
  // and bytes without the terminator form a partial message.
  return message + '\0';
}

// One running copy that the test hands connections to, as its listener would.
class Acceptor : public test::OnMesh {
 protected:
  // Set in SetUp; `engine` points into the machine's own engine and is used for direct calls.
  sim::SimMachine* me = nullptr;
  ShareManager* engine = nullptr;
  // The DER certificate of a second simulated machine, so scripted connections present a real
  // certificate whose fingerprint can be captured and pinned.
  Bytes peerCertificate;

  void SetUp() override {
    // Discovery off, so the copy only ever sees the connections a test hands it.
    me = &add(kSelf, "mhost", "10.0.0.1", {.discovers = false});
    engine = me->engine.get();
    auto& peer = add("Z-peer", "zhost", "10.0.0.2", {.discovers = false});
    // Z-peer's engine is never started; only its TLS identity is generated, to supply
    // peerCertificate.
    testPeer(*peer.engine).setupTlsIdentity();
    ASSERT_TRUE(testPeer(*peer.engine).identity().localIdentity);
    peerCertificate = testPeer(*peer.engine).identity().localIdentity->certificateDer;
  }
  void start() {
    engine->start();
    loop.runPending();
  }

  // Hands the connection over as the listener would; runPending lets admission and the first send
  // (greeting or challenge) finish before returning.
  std::shared_ptr<ScriptedConnection> arrive(const Endpoint& remote = kPeerAddress,
                                             const Endpoint& local = kLocalAddress) {
    auto connection = std::make_shared<ScriptedConnection>(loop, remote, local, peerCertificate);
    testPeer(*engine).handleIncomingConnection(connection);
    loop.runPending();
    return connection;
  }
  // A connection this copy dialled and that won its race, under `key`.
  std::shared_ptr<ScriptedConnection> dialled(const std::string& key) {
    auto connection =
        std::make_shared<ScriptedConnection>(loop, kPeerAddress, kLocalAddress, peerCertificate);
    connection->start();
    testPeer(*engine).setupConnection(connection, key, false);
    loop.runPending();
    return connection;
  }
  // The user trusted the certificate the connection under `key` presents.
  void trust(const std::string& key) {
    // Copies the captured fingerprint into the trust map as if the user had confirmed it; the
    // dereference requires a fingerprint to have been captured under `key`.
    testPeer(*engine).trust().peerFingerprints[key] =
        *testPeer(*engine).connections().capturedFingerprint(key);
  }
  std::string keyOf(const std::shared_ptr<Connection>& connection) const {
    return testPeer(*engine).keyOfConnection(connection).value_or("<none>");
  }
  bool logged(const std::string& line) const { return test::logged(*me, line); }
  std::size_t count(const std::string& prefix) const { return test::count(*me, prefix); }
};

// ---------------------------------------------------------------- accepting

struct AcceptCase {
  const char* name;
  // An address endpoint yields a provisional key; a service endpoint carries a name.
  Endpoint remote;
  // The address the connection arrived on, which decides the interface checked against `allowed`.
  std::string localAddress;
  std::set<std::string> allowed;
  std::size_t alreadyConnected;
  std::string key;      // a pattern, when admitted
  std::string refusal;  // the log line, when refused
  friend void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }
};

class Accepting : public Acceptor, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(Accepting, AdmitsUnderAProvisionalKeyOrRefusesWithTheReason) {
  const auto& c = GetParam();
  // The allowlist is published before start, so it applies to the first arrival.
  testPeer(*engine).discovery().published.allowedNetworkInterfaces.set(c.allowed);
  start();
  // Connections that have identified themselves hold their places (those still identifying
  // give way to a newcomer: below).
  for (std::size_t i = 0; i < c.alreadyConnected; ++i) {
    // Each filler comes from its own address, 10.0.1.(i+1), and greets as P-(100+i), so it counts
    // as identified and holds its place.
    auto other = arrive(Endpoint::hostPort("10.0.1." + std::to_string(i + 1), 50000));
    other->deliver(frame("PEER_HELLO P-" + std::to_string(100 + i) + " host linux"));
    loop.runPending();
  }
  // Clearing the console means the checks only see lines about the newcomer.
  me->console.clear();

  auto connection = arrive(c.remote, Endpoint::hostPort(c.localAddress, 49152));

  // A refused connection is cancelled, gets no key, leaves the count unchanged and is sent
  // nothing.
  if (!c.refusal.empty()) {
    EXPECT_TRUE(logged(c.refusal));
    EXPECT_TRUE(connection->cancelled());
    EXPECT_EQ(keyOf(connection), "<none>");
    EXPECT_EQ(testPeer(*engine).connectionCount(), c.alreadyConnected);
    EXPECT_TRUE(connection->sent.empty());
    return;
  }
  const std::string key = keyOf(connection);
  EXPECT_TRUE(std::regex_match(key, std::regex(c.key))) << key;
  EXPECT_FALSE(connection->cancelled());
  EXPECT_TRUE(logged("Connection SUCCESS with " + key +
                     ". Total: " + std::to_string(c.alreadyConnected + 1)));
  // The allowlist refusal lines carry that tag, so a count of zero means no allowlist refusal was
  // logged.
  EXPECT_EQ(count("DoS guard"), 0u);
  EXPECT_EQ(count("#146"), 0u);
  ASSERT_FALSE(connection->sent.empty());
  // With no passphrase, the first frame is this copy's own greeting: identifier, host name,
  // platform.
  EXPECT_EQ(connection->sent[0], frame("PEER_HELLO M-device mhost linux"));
}

// A service name carrying a " (2)" suffix, as when two advertisements collide on one name.
const Endpoint kServiceZ2 = Endpoint::service("Z-peer (2)", ShareManager::SERVICE_TYPE);

INSTANTIATE_TEST_SUITE_P(
    Cases, Accepting,
    ::testing::Values(
        AcceptCase{"address", kPeerAddress, "10.0.0.1", {}, 0, "incoming-[0-9A-F]{4}", ""},
        AcceptCase{"conflict_suffix", kServiceZ2, "10.0.0.1", {}, 0, "Z-peer", ""},
        AcceptCase{"only_the_last_suffix",
                   Endpoint::service("Z-peer (2) (3)", ShareManager::SERVICE_TYPE),
                   "10.0.0.1",
                   {},
                   0,
                   "Z-peer \\(2\\)",
                   ""},
        AcceptCase{"not_a_suffix",
                   Endpoint::service("Z-peer (x)", ShareManager::SERVICE_TYPE),
                   "10.0.0.1",
                   {},
                   0,
                   "Z-peer \\(x\\)",
                   ""},
        AcceptCase{"fifteen_connected", kPeerAddress, "10.0.0.1", {}, 15, "incoming-.*", ""},
        AcceptCase{"sixteen_connected",
                   kPeerAddress,
                   "10.0.0.1",
                   {},
                   16,
                   "",
                   "DoS guard: refusing incoming connection from 10.0.0.2:50000 \u2014 "
                   "connection cap 16 reached (#144)."},
        AcceptCase{"arrived_elsewhere",
                   kPeerAddress,
                   "10.0.0.1",
                   {"wlan0"},
                   0,
                   "",
                   "#146: refusing incoming connection from 10.0.0.2:50000 \u2014 arrived on "
                   "interface eth0, not in allowlist [\"wlan0\"]."},
        AcceptCase{"allowlist_in_order",
                   kPeerAddress,
                   "10.0.0.1",
                   {"wlan0", "eth1"},
                   0,
                   "",
                   "#146: refusing incoming connection from 10.0.0.2:50000 \u2014 arrived on "
                   "interface eth0, not in allowlist [\"eth1\", \"wlan0\"]."},
        AcceptCase{"arrival_unknown", kPeerAddress, "10.9.9.9", {"wlan0"}, 0, "incoming-.*", ""},
        AcceptCase{"arrived_on_listed", kPeerAddress, "10.0.0.1", {"eth0"}, 0, "incoming-.*", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Connections that never identify themselves must not keep an identified peer out: with the
// table full of them, a newcomer takes the place of the oldest, and a connection that still
// has not identified itself after the deadline goes, whichever side dialled.
TEST_F(Acceptor, ConnectionsStillIdentifyingGiveWayToANewcomer) {
  start();
  // The dialled connection never greets, and it comes first, so it is the oldest entry.
  auto dialledSilent = dialled("A-silent");
  // One second of age puts it strictly ahead of the 15 arrivals that follow.
  loop.advance(1);
  std::vector<std::shared_ptr<ScriptedConnection>> silent;
  // 1 dialled + 15 accepted = 16, which fills the table to its cap.
  for (int i = 0; i < 15; ++i)
    silent.push_back(arrive(Endpoint::hostPort("10.0.1." + std::to_string(i + 1), 50000)));
  ASSERT_EQ(testPeer(*engine).connectionCount(), 16u);

  // The newcomer is not refused: the oldest unidentified entry is dropped, and the count stays at
  // 16.
  auto newcomer = arrive();
  EXPECT_FALSE(newcomer->cancelled());
  EXPECT_TRUE(dialledSilent->cancelled()) << "the oldest gave way";
  EXPECT_EQ(testPeer(*engine).connectionCount(), 16u);
  EXPECT_EQ(count("DoS guard: refusing"), 0u);
  EXPECT_EQ(count("DoS guard: dropping A-silent"), 1u);
  // Greeting before the deadline keeps the newcomer past the sweep below.
  newcomer->deliver(frame("PEER_HELLO Z-peer zhost linux"));
  loop.runPending();

  // Once the deadline has passed, every silent arrival has been dropped (15 log lines), leaving
  // only Z-peer.
  loop.advance(DosGuard::incomingAuthDeadlineSeconds + 1);
  for (const auto& connection : silent)
    EXPECT_TRUE(connection->cancelled());
  EXPECT_EQ(count("DoS guard: dropping incoming-"), 15u);
  EXPECT_EQ(engine->view().connections.connectedPeerIds.get(), Lines{"Z-peer"});
}

TEST_F(Acceptor, AProvisionalKeyInUseIsNotHandedOutAgain) {
  start();
  // The key the next draw would give is already taken by a connection still identifying.
  sim::SeededRandom next = me->random;
  const std::string taken = "incoming-" + Uuid::format(next.next(), next.next()).substr(0, 4);
  // An inert connection occupies that predicted key, to force a collision.
  auto holder = std::make_shared<sim::InertConnection>();
  testPeer(*engine).addConnection(taken, holder);

  // The engine must pick another key rather than overwrite the holder or treat the arrival as a
  // duplicate.
  auto connection = arrive();
  EXPECT_NE(keyOf(connection), taken);
  EXPECT_TRUE(std::regex_match(keyOf(connection), std::regex("incoming-[0-9A-F]{4}")));
  EXPECT_EQ(testPeer(*engine).connection(taken), holder);
  EXPECT_FALSE(holder->cancelled());
  EXPECT_EQ(count("Duplicate connection"), 0u);
}

TEST_F(Acceptor, AConnectionAcceptedBeforeStopThatBecomesReadyAfterIsClosed) {
  start();
  // Built without a certificate, and handed over with no loop turn, so it only becomes ready after
  // stop().
  auto connection = std::make_shared<ScriptedConnection>(loop, kPeerAddress, kLocalAddress);
  testPeer(*engine).handleIncomingConnection(connection);
  engine->stop();
  loop.runPending();
  EXPECT_TRUE(connection->cancelled());
  EXPECT_TRUE(testPeer(*engine).connectionCount() == 0);
}

// With passphrase mode on, even before a passphrase is set, nobody is heard unproven.
TEST_F(Acceptor, WithThePassphraseOnAChallengeGoesOutInsteadOfTheGreeting) {
  // Runs twice, once with an empty passphrase; each pass ends with stop() so that start() works
  // again.
  for (const std::string passphrase : {"correct horse", ""}) {
    SCOPED_TRACE("passphrase \"" + passphrase + "\"");
    me->console.clear();
    testPeer(*engine).passphrase().published.pskPassphrase.set(passphrase);
    testPeer(*engine).passphrase().published.pskEnabled.set(true);
    start();
    // The service endpoint names the peer, so the key is Z-peer at once rather than a provisional
    // key.
    auto connection = arrive(kServiceZ2);
    ASSERT_EQ(keyOf(connection), "Z-peer");
    ASSERT_EQ(connection->sent.size(), 1u);
    const std::string& challenge = connection->sent[0];
    ASSERT_TRUE(challenge.ends_with('\0'));
    // The challenge frame is "AUTH_CHALLENGE v2" followed by 32 and 64 lowercase hex digits, and
    // it is the only frame sent.
    EXPECT_TRUE(std::regex_match(challenge.substr(0, challenge.size() - 1),
                                 std::regex("AUTH_CHALLENGE v2 [0-9a-f]{32} [0-9a-f]{64}")))
        << challenge;
    EXPECT_TRUE(testPeer(*engine).connections().pendingChallenges().contains("Z-peer"));
    EXPECT_FALSE(testPeer(*engine).connections().isAuthenticated("Z-peer"));

    // Until it has proved the passphrase, its greeting is not heard.
    connection->deliver(frame("PEER_HELLO Z-peer zhost linux"));
    loop.runPending();
    // The log quotes only the first 20 characters of the ignored message: "PEER_HELLO Z-peer zh".
    EXPECT_TRUE(logged("Ignoring message from unauthenticated peer Z-peer: PEER_HELLO Z-peer zh"));
    EXPECT_FALSE(testPeer(*engine).connections().peerHostnames.contains("Z-peer"));
    EXPECT_FALSE(engine->view().connections.isPeerReady.get());
    engine->stop();
    loop.runPending();
  }
}

TEST_F(Acceptor, AReplacementMustProveThePassphraseItself) {
  testPeer(*engine).passphrase().published.pskPassphrase.set("correct horse");
  testPeer(*engine).passphrase().published.pskEnabled.set(true);
  start();
  auto proven = dialled("A-peer");
  // As if it had answered the challenge.
  testPeer(*engine).record("A-peer").pendingChallenge.reset();
  testPeer(*engine).record("A-peer").authenticated = true;

  // A second dial under the same key replaces the first, and the proof does not carry over: a new
  // challenge is pending.
  auto replacement = dialled("A-peer");
  ASSERT_TRUE(proven->cancelled());
  EXPECT_FALSE(testPeer(*engine).connections().isAuthenticated("A-peer"));
  EXPECT_TRUE(testPeer(*engine).connections().pendingChallenges().contains("A-peer"));
  replacement->deliver(frame("PEER_HELLO A-peer ahost linux"));
  loop.runPending();
  EXPECT_TRUE(logged("Ignoring message from unauthenticated peer A-peer: PEER_HELLO A-peer ah"));
  EXPECT_FALSE(engine->view().connections.isPeerReady.get());
}

// ---------------------------------------------------------------- identification deadline

struct DeadlineCase {
  const char* name;
  bool passphrase;
  Endpoint remote;
  std::string reason;
  friend void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }
};

class IdentificationDeadline : public Acceptor,
                               public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(IdentificationDeadline, DropsAnAcceptedConnectionThatHasNotIdentifiedAfterFifteenSeconds) {
  const auto& c = GetParam();
  if (c.passphrase) {
    testPeer(*engine).passphrase().published.pskPassphrase.set("correct horse");
    testPeer(*engine).passphrase().published.pskEnabled.set(true);
  }
  start();
  auto connection = arrive(c.remote);
  const std::string key = keyOf(connection);
  // At 14.9 s the connection is still kept; 0.1 s more reaches exactly 15 s, when it is dropped
  // and its pending challenge removed.
  loop.advance(14.9);
  EXPECT_EQ(keyOf(connection), key);
  EXPECT_EQ(count("DoS guard"), 0u);
  loop.advance(0.1);
  EXPECT_TRUE(logged("DoS guard: dropping " + key + " \u2014 incoming connection not " + c.reason +
                     " within 15s (#144)."));
  EXPECT_TRUE(connection->cancelled());
  EXPECT_TRUE(testPeer(*engine).connectionCount() == 0);
  EXPECT_FALSE(testPeer(*engine).connections().pendingChallenges().contains(key));
}

// The logged reason is "identified" for an anonymous arrival, even with a passphrase, and
// "authenticated" for one that arrived named but has not proved the passphrase.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentificationDeadline,
    ::testing::Values(DeadlineCase{"silent", false, kPeerAddress, "identified"},
                      DeadlineCase{"silent_with_passphrase", true, kPeerAddress, "identified"},
                      DeadlineCase{"named_but_unproven", true, kServiceZ2, "authenticated"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Acceptor, AGreetedConnectionOutlivesTheDeadline) {
  start();
  auto connection = arrive();
  connection->deliver(frame("PEER_HELLO Z-peer zhost linux"));
  // Greeted before the deadline, the connection survives a full minute with no DoS guard line.
  loop.advance(60);
  EXPECT_EQ(keyOf(connection), "Z-peer");
  EXPECT_EQ(count("DoS guard"), 0u);
}

// ---------------------------------------------------------------- the greeting

struct HelloCase {
  const char* name;
  std::string hello;
  // nullopt when the greeting has no host-name field; likewise platform for the fourth field.
  std::optional<std::string> hostName;
  std::optional<std::string> platform;
  friend void PrintTo(const HelloCase& c, std::ostream* os) { *os << c.name; }
};

class Greeting : public Acceptor, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(Greeting, RenamesTheProvisionalKeyAndKeepsWhatTheFieldsSay) {
  const auto& c = GetParam();
  start();
  auto connection = arrive();
  const std::string provisional = keyOf(connection);
  // A display size stored under the provisional key, to see it move with the rename.
  testPeer(*engine).geometry().published.peerDisplaySizes.set({{provisional, Size{800, 600}}});
  const auto fingerprint = *testPeer(*engine).connections().capturedFingerprint(provisional);

  connection->deliver(frame(c.hello));
  loop.runPending();

  EXPECT_EQ(keyOf(connection), "Z-peer");
  EXPECT_EQ(engine->view().connections.connectedPeerIds.get(), Lines{"Z-peer"});
  EXPECT_TRUE(logged("Renamed connection key " + provisional + " -> Z-peer. Total: 1"));
  EXPECT_TRUE(logged("Peer Z-peer is READY."));
  EXPECT_TRUE(engine->view().connections.isPeerReady.get());
  // Every companion of the key moved with it.
  EXPECT_EQ(*testPeer(*engine).connections().capturedFingerprint("Z-peer"), fingerprint);
  EXPECT_TRUE(testPeer(*engine).connections().isAuthenticated("Z-peer"));
  EXPECT_TRUE(testPeer(*engine).hasHealth("Z-peer"));
  EXPECT_TRUE(testPeer(*engine).hasConnection("Z-peer"));
  EXPECT_EQ(engine->view().geometry.peerDisplaySizes.get(),
            (std::map<std::string, Size>{{"Z-peer", {800, 600}}}));
  // Nothing may remain under the provisional key: not the fingerprint, authentication, health or
  // the connection.
  for (const auto& table :
       {testPeer(*engine).connections().capturedFingerprint(provisional).has_value(),
        testPeer(*engine).connections().isAuthenticated(provisional),
        testPeer(*engine).hasHealth(provisional), testPeer(*engine).hasConnection(provisional)})
    EXPECT_FALSE(table) << provisional;

  // The host name is the peer's claim until the user trusts it; then it is saved.
  EXPECT_FALSE(testPeer(*engine).connections().peerHostnames.contains("Z-peer"));
  engine->resolvePeerConfirmation("Z-peer", true);
  // Confirmation also saves the host names to settings as an encoded text map.
  const auto stored = SettingsCodec::decodeTextMap(me->settings.value(K::peerHostnames));
  if (c.hostName) {
    EXPECT_EQ(testPeer(*engine).connections().peerHostnames.at("Z-peer"), *c.hostName);
    EXPECT_EQ(stored.at("Z-peer"), *c.hostName);
  } else {
    EXPECT_FALSE(testPeer(*engine).connections().peerHostnames.contains("Z-peer"));
    EXPECT_FALSE(stored.contains("Z-peer"));
  }
  if (c.platform)
    EXPECT_EQ(testPeer(*engine).connections().peerPlatforms.at("Z-peer"), *c.platform);
  else
    EXPECT_FALSE(testPeer(*engine).connections().peerPlatforms.contains("Z-peer"));
}

// Fields after the platform are ignored; with only the identifier, neither host name nor platform
// is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, Greeting,
    ::testing::Values(HelloCase{"identifier_only", "PEER_HELLO Z-peer", std::nullopt, std::nullopt},
                      HelloCase{"with_host", "PEER_HELLO Z-peer zhost", "zhost", std::nullopt},
                      HelloCase{"four_and_more", "PEER_HELLO Z-peer zhost windows extra more",
                                "zhost", "windows"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Acceptor, AConnectionGreetingUnderANewIdentifierMovesItsEntriesAlong) {
  start();
  auto connection = arrive();
  // Two greetings in one delivery: the second identifier wins, and everything recorded under
  // Z-peer moves to Y-peer.
  connection->deliver(frame("PEER_HELLO Z-peer zhost linux") +
                      frame("PEER_HELLO Y-peer yhost windows"));
  loop.runPending();
  EXPECT_EQ(keyOf(connection), "Y-peer");
  EXPECT_EQ(engine->peerHostname("Y-peer"), "yhost");
  EXPECT_EQ(engine->peerHostname("Z-peer"), std::nullopt);
  engine->resolvePeerConfirmation("Y-peer", true);
  EXPECT_EQ(testPeer(*engine).connections().peerHostnames,
            (std::map<std::string, std::string>{{"Y-peer", "yhost"}}));
  EXPECT_EQ(testPeer(*engine).connections().peerPlatforms,
            (std::map<std::string, std::string>{{"Y-peer", "windows"}}));
}

// A second connection for a connected peer, presenting no readable certificate.
class UnreadableNewcomer : public Acceptor, public ::testing::WithParamInterface<bool> {};

TEST_P(UnreadableNewcomer, NeverInheritsTheFingerprintOfTheConnectionItReplaces) {
  const bool pinned = GetParam();
  start();
  auto existing = dialled("Z-peer");
  const std::string fingerprint = *testPeer(*engine).connections().capturedFingerprint("Z-peer");
  // In the pinned case the existing fingerprint is also trusted.
  if (pinned) testPeer(*engine).trust().peerFingerprints["Z-peer"] = fingerprint;

  // No certificate is supplied, so none can be read from the connection.
  auto newcomer = std::make_shared<ScriptedConnection>(loop, kPeerAddress, kLocalAddress);
  testPeer(*engine).handleIncomingConnection(newcomer);
  loop.runPending();
  const std::string provisional = keyOf(newcomer);
  EXPECT_TRUE(logged("TLS: WARNING no peer certificate readable from metadata for " + provisional +
                     " (handshake succeeded, so a cert WAS presented) \u2014 pinning degraded "
                     "for this connection."));
  newcomer->deliver(frame("PEER_HELLO Z-peer zhost linux"));
  loop.runPending();

  if (pinned) {
    EXPECT_TRUE(
        logged("PIN: no readable fingerprint for Z-peer \u2014 DROPPING connection, will "
               "reconnect (fail-closed, #147)."));
    // The pinned newcomer is dropped before it can touch the existing connection, its fingerprint
    // or the host names.
    EXPECT_TRUE(newcomer->cancelled());
    EXPECT_EQ(keyOf(existing), "Z-peer");
    EXPECT_EQ(*testPeer(*engine).connections().capturedFingerprint("Z-peer"), fingerprint);
    EXPECT_FALSE(testPeer(*engine).connections().peerHostnames.contains("Z-peer"));
  } else {
    // It replaces the old connection, but the pin check finds no certificate of its own and
    // drops it too: an unreadable certificate never counts as trust.
    EXPECT_TRUE(existing->cancelled());
    EXPECT_TRUE(newcomer->cancelled());
    EXPECT_TRUE(
        logged("PIN: no readable fingerprint for Z-peer \u2014 DROPPING connection, will "
               "reconnect (fail-closed, #147)."));
    EXPECT_FALSE(testPeer(*engine).connections().capturedFingerprint("Z-peer").has_value());
    // No trust prompt is raised for a connection without a fingerprint.
    EXPECT_TRUE(engine->view().trust.pendingConfirmations.get().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableNewcomer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "pinned" : "unpinned"; });

TEST_F(Acceptor, AGreetingClaimingThisCopysOwnIdentifierIsRefused) {
  start();
  auto connection = arrive();
  const std::string provisional = keyOf(connection);
  // Claiming this copy's own identifier ends the connection without recording the claimed host
  // name.
  connection->deliver(frame("PEER_HELLO M-device elsewhere linux"));
  loop.runPending();
  EXPECT_TRUE(logged("PEER_HELLO from " + provisional +
                     " claims this copy's own identifier M-device \u2014 dropping the "
                     "connection."));
  EXPECT_TRUE(connection->cancelled());
  EXPECT_TRUE(testPeer(*engine).connectionCount() == 0);
  EXPECT_FALSE(testPeer(*engine).connections().peerHostnames.contains(kSelf));
  EXPECT_FALSE(engine->view().connections.isPeerReady.get());
}

TEST_F(Acceptor, TheLegacyReadyWordMarksThePeerReady) {
  start();
  auto connection = arrive();
  // A bare PEER_READY, with no greeting, is enough to mark the peer ready.
  connection->deliver(frame("PEER_READY"));
  loop.runPending();
  EXPECT_TRUE(logged("Remote peer is READY (legacy)."));
  EXPECT_TRUE(engine->view().connections.isPeerReady.get());
}

// ---------------------------------------------------------------- duplicates

struct DuplicateCase {
  const char* name;
  std::string peerId;
  bool existingWasDialled;  // else accepted and greeted earlier
  // Whether the newly arrived connection is the one kept.
  bool newcomerSurvives;
  std::string line;
  friend void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.name; }
};

class DuplicateGreeting : public Acceptor, public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateGreeting, KeepsOneConnectionAndItsPartialMessage) {
  const auto& c = GetParam();
  start();
  std::shared_ptr<ScriptedConnection> existing;
  if (c.existingWasDialled) {
    existing = dialled(c.peerId);
  } else {
    existing = arrive();
    // A greeting with only a host name, "old".
    existing->deliver(frame("PEER_HELLO " + c.peerId + " old"));
    loop.runPending();
  }
  ASSERT_EQ(keyOf(existing), c.peerId);

  std::vector<std::pair<std::string, std::string>> heard;
  // Installed after the existing connection is set up, so only the newcomer's messages are
  // recorded.
  engine->onMessageForTest = [&](const std::string& key, const std::string& message, auto) {
    heard.emplace_back(key, message);
  };
  auto newcomer = arrive();
  const std::string provisional = keyOf(newcomer);
  // The greeting is followed by the first ten bytes of another message without its terminator.
  newcomer->deliver(frame("PEER_HELLO " + c.peerId + " new linux") + "DISPLAY_IN");
  loop.runPending();

  EXPECT_TRUE(logged(c.line));
  EXPECT_EQ(testPeer(*engine).connectionCount(), 1u);
  const auto survivor = c.newcomerSurvives ? newcomer : existing;
  const auto loser = c.newcomerSurvives ? existing : newcomer;
  EXPECT_EQ(keyOf(survivor), c.peerId);
  EXPECT_FALSE(survivor->cancelled());
  EXPECT_TRUE(loser->cancelled());
  EXPECT_EQ(engine->view().connections.connectedPeerIds.get(), Lines{c.peerId});
  EXPECT_FALSE(testPeer(*engine).hasConnection(provisional));

  if (c.newcomerSurvives) {
    // The rest of the partial message completes under the peer's identifier.
    newcomer->deliver("FO 10 20" + std::string(1, '\0'));
    loop.runPending();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), (std::pair<std::string, std::string>{c.peerId, "DISPLAY_INFO 10 20"}));
  }

  // The loser's last read and its cancellation leave the survivor alone.
  loop.advance(1);
  EXPECT_EQ(keyOf(survivor), c.peerId);
  EXPECT_EQ(testPeer(*engine).connectionCount(), 1u);
  EXPECT_EQ(count("Connection to " + c.peerId + " cleaned up"), 0u);
}

// Z-peer > M-device, so Z's incoming connection is kept over this copy's dial; A-peer < M-device,
// so this copy's dial is kept. When the existing connection was also accepted, the newcomer is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateGreeting,
    ::testing::Values(
        DuplicateCase{"greater_peer_dialled_too", "Z-peer", true, true,
                      "Duplicate: cancelling outgoing connection to Z-peer, keeping incoming."},
        DuplicateCase{"lesser_peer_dialled_too", "A-peer", true, false,
                      "Duplicate: cancelling incoming connection from A-peer, keeping outgoing "
                      "(the greater identifier's connection wins)."},
        DuplicateCase{"peer_dialled_again", "A-peer", false, true,
                      "Duplicate: cancelling outgoing connection to A-peer, keeping incoming."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Acceptor, ADialWinningWhileThePeersOwnConnectionIsRegisteredKeepsTheGreaterOnesDial) {
  start();
  // A lesser peer's connection greeted first; then this copy's own dial to it comes up.
  auto theirs = arrive();
  theirs->deliver(frame("PEER_HELLO A-peer ahost linux"));
  loop.runPending();
  auto ours = dialled("A-peer");
  // A-peer < M-device, so this copy's dial replaces the peer's registered connection.
  EXPECT_TRUE(logged("Duplicate connection from A-peer. Replacing existing."));
  EXPECT_TRUE(theirs->cancelled());
  EXPECT_EQ(keyOf(ours), "A-peer");

  // A greater peer's connection is kept over this copy's dial.
  auto greater = arrive();
  greater->deliver(frame("PEER_HELLO Z-peer zhost linux"));
  loop.runPending();
  auto late = dialled("Z-peer");
  // Z-peer > M-device, so the late dial is cancelled and Z's connection stays.
  EXPECT_TRUE(logged("Duplicate connection from Z-peer. Keeping existing."));
  EXPECT_TRUE(late->cancelled());
  EXPECT_EQ(keyOf(greater), "Z-peer");
  EXPECT_EQ(testPeer(*engine).connectionCount(), 2u);
}

// ---------------------------------------------------------------- closing

TEST_F(Acceptor, AProvisionalConnectionThatClosesIsNotRedialledANamedOneIs) {
  start();
  auto anonymous = arrive();
  const std::string provisional = keyOf(anonymous);
  // Even with an address on record, a provisional key names nobody to dial.
  testPeer(*engine).discovery().knownEndpoints.insert_or_assign(provisional, kPeerAddress);
  auto named = dialled("A-peer");
  testPeer(*engine).discovery().knownEndpoints.insert_or_assign("A-peer", kPeerAddress);

  // An empty delivery with the flag set ends the stream, which the engine handles as a close.
  anonymous->deliver("", true);
  loop.runPending();
  EXPECT_TRUE(logged("Connection to " + provisional + " closed"));
  EXPECT_EQ(count("Scheduling reconnect to " + provisional), 0u);
  EXPECT_EQ(engine->view().connections.connectedPeerIds.get(), Lines{"A-peer"});

  named->deliver("", true);
  loop.runPending();
  EXPECT_TRUE(logged("Connection to A-peer closed"));
  // A named peer with a known address gets one reconnect, with a 2 s delay and attempt number 1.
  EXPECT_EQ(count("Scheduling reconnect to A-peer in 2s (attempt 1)."), 1u);
  EXPECT_TRUE(logged("Connection to A-peer cleaned up. All control flags reset."));
}

TEST_F(Acceptor, AReceiveErrorCleansUpLikeAClose) {
  start();
  auto connection = dialled("A-peer");
  connection->deliver(frame("PEER_HELLO A-peer ahost linux"));
  loop.runPending();
  ASSERT_TRUE(engine->view().connections.isPeerReady.get());
  // The reset on the next read must clear the table and the ready flag, just as a close does.
  connection->failNextReceive(NetworkError{NetworkError::Kind::reset, {}});
  loop.runPending();
  EXPECT_TRUE(logged("Receive error from A-peer: connection reset"));
  EXPECT_TRUE(testPeer(*engine).connectionCount() == 0);
  EXPECT_FALSE(engine->view().connections.isPeerReady.get());
}

TEST_F(Acceptor, BroadcastingToAnEmptyTableSendsAndLogsNothing) {
  start();
  std::vector<std::string> sent;
  // Records the key of every send, to show the empty broadcast reaches nobody.
  engine->onSendForTest = [&](const std::string& key, const std::string&) { sent.push_back(key); };
  const auto before = me->console.messages().size();
  engine->broadcast("PING");
  loop.runPending();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(me->console.messages().size(), before);

  // Broadcasts reach the connections whose certificate the user trusted, and only those.
  auto a = dialled("A-peer");
  auto b = dialled("B-peer");
  auto c = dialled("C-peer");
  trust("A-peer");
  trust("B-peer");
  sent.clear();
  a->sent.clear();
  b->sent.clear();
  c->sent.clear();
  engine->broadcast("PING");
  EXPECT_EQ(sent, (Lines{"A-peer", "B-peer"}));
  EXPECT_EQ(a->sent, Lines{frame("PING")});
  EXPECT_EQ(b->sent, Lines{frame("PING")});
  EXPECT_TRUE(c->sent.empty());
}

TEST_F(Acceptor, FailedSendsAreLoggedAndTwoInARowWithoutBytesBetweenTearTheConnectionDown) {
  start();
  auto connection = dialled("A-peer");
  trust("A-peer");
  // The error stays set, so every send below fails.
  connection->sendError = NetworkError{NetworkError::Kind::reset, "broken pipe"};
  engine->sendDirect("A-peer", "PING");
  loop.runPending();
  EXPECT_TRUE(logged("Send error to A-peer: broken pipe"));
  EXPECT_EQ(keyOf(connection), "A-peer");

  // Bytes from the peer in between clear the strike.
  loop.advance(3);
  connection->deliver(frame("LIVENESS_PROBE"));
  loop.runPending();
  EXPECT_EQ(testPeer(*engine).record("A-peer").health->lastReceive, loop.now());
  EXPECT_EQ(testPeer(*engine).record("A-peer").health->strikes, 0);
  // This failure follows received bytes, so it is only a first strike and the connection stays.
  engine->sendDirect("A-peer", "PING");
  loop.runPending();
  EXPECT_EQ(keyOf(connection), "A-peer");

  // Trusted, A receives the broadcast, and its send fails again with no bytes since the last
  // failure. That makes two in a row, so the connection is torn down, after three error lines in
  // all.
  engine->broadcast("PING");
  loop.runPending();
  EXPECT_EQ(count("Send error to A-peer: broken pipe"), 3u);
  EXPECT_TRUE(connection->cancelled());
  EXPECT_TRUE(testPeer(*engine).connectionCount() == 0);
}

}  // namespace
}  // namespace lumivane
