/*
 * Tests how the engine dials peers found through simulated discovery: which results it treats as
 * itself, which peers it dials first by comparing identifiers, how an interface allow list filters
 * dialling, how several resolved addresses are raced and handed to the reconnect loop, and how
 * candidate endpoints and local interfaces are derived. The PeerDialing fixture runs one engine on
 * a simulated network and discovery registry. Tests advertise other instances, advance simulated
 * time with runFor, and then check console lines and discovery state read through the test peer.
 * Timing checks rely on runFor recording the simulated time at which each line first appeared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"
#include "support/TestCertificates.hpp"

namespace lumivane {
namespace {

namespace K = SettingsKeys;
using Lines = std::vector<std::string>;

// The engine under test uses kSelf as its device id. kLower sorts below it, and kHigher sorts
// above it, which decides which side dials first.
constexpr const char* kSelf = "M-device";
constexpr const char* kLower = "A-peer";   // this copy dials it
constexpr const char* kHigher = "Z-peer";  // it dials this copy

// One running copy on a simulated network, with other instances advertised next to it.
class PeerDialing : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the loop must come before everything that takes it,
  // and the registry must come before the discovery that advertises into it.
  sim::SimEventLoop loop;
  sim::SimNetwork net{loop};
  sim::DiscoveryRegistry registry{loop};
  sim::SimMachine machine{loop};
  sim::SimDiscovery others{registry};
  // Keeps the handles returned by advertise for the life of the fixture.
  std::vector<std::shared_ptr<Advertisement>> adverts;
  std::vector<std::pair<double, std::string>> timeline;  // every log line with its time
  // How many console messages have already been copied into timeline, so each line is stamped only
  // once.
  std::size_t seen = 0;

  // Settings are written before build, so the engine starts with the security choice already
  // resolved and the fixed device id kSelf.
  ShareManager& startEngine() {
    machine.joinNetwork(net, "me", {{"eth0", "192.168.1.10"}});
    machine.joinDiscovery(registry);
    machine.settings.set(K::securityChoiceResolved, true);
    machine.settings.set(K::deviceId, std::string(kSelf));
    auto& engine = machine.build();
    engine.start();
    return engine;
  }
  // The default port 4711 is the port that appears in the expected endpoint texts.
  void advertise(const std::string& name, std::uint16_t port = 4711) {
    adverts.push_back(others.advertise(name, ShareManager::SERVICE_TYPE, port, {}));
  }
  // Advances in small steps, noting when each log line appeared.
  void runFor(double seconds) {
    const double end = loop.now() + seconds;
    // The 1e-9 margin stops floating-point rounding from adding a tiny extra step. Steps of at
    // most 0.01 s make each recorded time late by under 0.01 s.
    while (loop.now() < end - 1e-9) {
      loop.advance(std::min(0.01, end - loop.now()));
      auto all = machine.console.messages();
      for (; seen < all.size(); ++seen)
        timeline.emplace_back(loop.now(), all[seen]);
    }
  }
  Lines messages() const { return machine.console.messages(); }
  std::size_t count(const std::string& prefix) const {
    auto all = messages();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
  }
  // Returns the time of the first matching line, or nullopt if no such line was logged.
  std::optional<double> timeOf(const std::string& prefix) const {
    for (const auto& [time, line] : timeline)
      if (line.starts_with(prefix)) return time;
    return std::nullopt;
  }
};

// "M-device (2)" is a renamed advertisement of this copy's own identifier. It adds nothing new to
// advertisedPeerIds and is never dialled or skipped.
TEST_F(PeerDialing, BrowseResultsRecogniseThisCopyAndLeaveTheFirstDialToTheGreaterIdentifier) {
  auto& engine = startEngine();
  advertise(std::string(kSelf) + " (2)");
  advertise(kLower);
  advertise(kHigher);
  runFor(0.5);

  EXPECT_EQ(testPeer(engine).discovery().advertisedPeerIds,
            (std::set<std::string>{kSelf, kLower, kHigher}));
  // Its own advertisement is among the results too.
  EXPECT_EQ(engine.view().discovery.peers.get().size(), 4u);
  EXPECT_EQ(count("Attempting connection to " + std::string(kSelf)), 0u);
  EXPECT_EQ(count("Skipping outgoing connection to " + std::string(kSelf)), 0u);
  EXPECT_EQ(count("Skipping outgoing connection to Z-peer \u2014 they have the higher ID, they "
                  "will initiate."),
            1u);
  EXPECT_EQ(count("Attempting connection to A-peer..."), 1u);
  // Both peers are remembered for redialling, whoever dials first.
  EXPECT_TRUE(testPeer(engine).discovery().knownEndpoints.contains(kHigher));
  EXPECT_TRUE(testPeer(engine).discovery().knownEndpoints.contains(kLower));

  // A redial does not wait for the other side.
  testPeer(engine).connect(testPeer(engine).discovery().knownEndpoints.at(kHigher), kHigher, true);
  EXPECT_EQ(count("Attempting connection to Z-peer (reconnect)..."), 1u);

  // Stopping browsing empties the peer list, including this copy's own entry.
  testPeer(engine).stopBrowsing();
  EXPECT_TRUE(engine.view().discovery.peers.get().empty());
}

// seenOn lists the interfaces the registry reports the advertisement on, allowed is the engine's
// allow list, and dialled is whether A-peer is expected to be dialled.
struct AllowCase {
  const char* name;
  std::vector<std::string> seenOn;
  std::set<std::string> allowed;
  bool dialled;
  friend void PrintTo(const AllowCase& c, std::ostream* os) { *os << c.name; }
};

// Each run uses the full PeerDialing fixture, with one AllowCase as its parameter.
class BrowseAllowList : public PeerDialing, public ::testing::WithParamInterface<AllowCase> {};

TEST_P(BrowseAllowList, DialsOnlyResultsSeenOnAnAllowedInterface) {
  const auto& c = GetParam();
  auto& engine = startEngine();
  engine.setAllowedNetworkInterfaces(c.allowed);
  registry.setSeenOn(kLower, c.seenOn);
  advertise(kLower);
  runFor(0.5);

  EXPECT_EQ(count("Attempting connection to A-peer"), c.dialled ? 1u : 0u);
  // Filtered or not, the peer is still listed and still counts as advertised.
  EXPECT_TRUE(testPeer(engine).discovery().advertisedPeerIds.contains(kLower));
  // The list holds A-peer and this copy's own service, whether or not the allow list blocked the
  // dial.
  EXPECT_EQ(engine.view().discovery.peers.get(),
            (std::vector<std::string>{"A-peer._lumivane-v1._tcp.local.",
                                      "M-device._lumivane-v1._tcp.local."}));
}

// The cases cover four outcomes: an empty allow list dials; a result seen only outside the list is
// not dialled; one allowed interface among several is enough; a result seen on no interface is
// still dialled.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowseAllowList,
    ::testing::Values(AllowCase{"no_list", {"eth0"}, {}, true},
                      AllowCase{"outside_the_list", {"eth0"}, {"wlan0"}, false},
                      AllowCase{"one_of_several_allowed", {"eth0", "wlan0"}, {"wlan0"}, true},
                      AllowCase{"seen_nowhere_known", {}, {"wlan0"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer resolving to three addresses on hosts behind a partition, which never answer.
class DialRaceTest : public PeerDialing {
 protected:
  void SetUp() override {
    net.addHost("ghost1", {{"eth0", "203.0.113.1"}});
    net.addHost("ghost3", {{"eth0", "203.0.113.3"}});
    registry.setAddresses(kLower, {"203.0.113.1", "203.0.113.2", "203.0.113.3"});
  }
  void isolate(const std::string& host) { net.partition("me", host); }
};

// All three hosts are cut off, so no attempt ever becomes ready.
TEST_F(DialRaceTest, StaggersAttemptsAndHandsOverToReconnectionAtTheDeadline) {
  net.addHost("ghost2", {{"eth0", "203.0.113.2"}});
  auto& engine = startEngine();
  for (const char* host : {"ghost1", "ghost2", "ghost3"})
    isolate(host);
  advertise(kLower);
  runFor(6);

  auto start = timeOf(
      "Dial A-peer: ranked candidates 203.0.113.1:4711, 203.0.113.2:4711, "
      "203.0.113.3:4711 (#204).");
  ASSERT_TRUE(start);
  // Offsets count from the ranked-candidates line. Attempts start 0.7 s apart, and the deadline
  // handover and the first reconnect happen together at 4.4 s. The 0.011 tolerance covers runFor's
  // 0.01 s step.
  const std::vector<std::pair<std::string, double>> expected = {
      {"Dialing A-peer candidate 1/3: 203.0.113.1:4711", 0.0},
      {"Dialing A-peer candidate 2/3: 203.0.113.2:4711", 0.7},
      {"Dialing A-peer candidate 3/3: 203.0.113.3:4711", 1.4},
      {"Dial A-peer: no candidate answered within 4s \u2014 handing to the reconnect loop "
       "(#204).",
       4.4},
      {"Scheduling reconnect to A-peer in 2s (attempt 1).", 4.4},
  };
  for (const auto& [line, offset] : expected) {
    auto at = timeOf(line);
    ASSERT_TRUE(at) << line;
    EXPECT_NEAR(*at - *start, offset, 0.011) << line;
  }
  // After the handover, no dial or pending connection is left behind.
  EXPECT_TRUE(testPeer(engine).discovery().activeDials.empty());
  EXPECT_TRUE(testPeer(engine).discovery().pendingConnections.empty());
  EXPECT_EQ(count("Dialing A-peer"), 3u);
}

TEST_F(DialRaceTest, TheFirstReadyAttemptWinsAndTheOthersLeaveNoTrace) {
  // The second address answers, slowly enough that the third attempt has started.
  auto& peerNet = net.addHost("peer", {{"eth0", "203.0.113.2"}});
  // A latency of 0.5 s delays the second candidate's connection beyond the 0.7 s stagger that
  // starts the third attempt.
  net.setLatency("me", "peer", 0.5);
  auto listening = peerNet.listen(testing::makeSelfSignedCredentials("peer"), 4711);
  ASSERT_TRUE(listening.listener);
  std::vector<std::shared_ptr<Connection>> accepted;
  listening.listener->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
    c->start();
    // A real peer greets; one that never does is dropped after the identification deadline.
    const std::string hello = std::string("PEER_HELLO A-peer peerhost linux") + '\0';
    c->send(Bytes(hello.begin(), hello.end()), [](const auto&) {});
    accepted.push_back(std::move(c));
  });
  listening.listener->start();

  auto& engine = startEngine();
  std::vector<std::shared_ptr<Connection>> cancelled;
  // The hook captures every connection the engine cancels. Both losing attempts must pass through
  // it.
  engine.onCancelForTest = [&](const std::shared_ptr<Connection>& c) { cancelled.push_back(c); };
  isolate("ghost1");
  isolate("ghost3");
  advertise(kLower);
  runFor(3);

  ASSERT_TRUE(timeOf("Dial A-peer: candidate 2/3 won the race."));
  EXPECT_EQ(count("Dialing A-peer"), 3u);
  EXPECT_EQ(cancelled.size(), 2u);
  EXPECT_TRUE(testPeer(engine).discovery().activeDials.empty());
  EXPECT_TRUE(testPeer(engine).discovery().pendingConnections.empty());

  // The losers' end and the old deadline change nothing.
  net.heal("me", "ghost1");
  net.heal("me", "ghost3");
  // Thirty seconds runs well past the 4 s deadline and a 2 s reconnect delay, with the losers'
  // hosts reachable again. None of the counts may move.
  runFor(30);
  EXPECT_EQ(count("Dialing A-peer"), 3u);
  EXPECT_EQ(count("Dial A-peer: all"), 0u);
  EXPECT_EQ(count("Dial A-peer: no candidate answered"), 0u);
  EXPECT_EQ(count("Scheduling reconnect to A-peer"), 0u);
  EXPECT_EQ(count("Dial A-peer: candidate"), 1u);
}

// With nothing resolved, the DNS-SD service name itself becomes the only candidate. It fails
// before the deadline, so the failure message is "all 1 candidates failed" rather than the timeout
// message.
TEST_F(DialRaceTest, AnUnresolvableServiceIsDialledAsItselfAndEndsInTheReconnectLoop) {
  auto& engine = startEngine();
  registry.setUnresolvable(kLower);
  advertise(kLower);
  runFor(4);

  EXPECT_EQ(count("Dial A-peer: no usable address resolved \u2014 falling back to the DNS-SD "
                  "endpoint."),
            1u);
  EXPECT_EQ(count("Dialing A-peer candidate 1/1: A-peer._lumivane-v1._tcp.local"), 1u);
  EXPECT_EQ(count("Dial A-peer: all 1 candidates failed \u2014 handing to the reconnect loop "
                  "(#204)."),
            1u);
  EXPECT_EQ(count("Scheduling reconnect to A-peer in 2s (attempt 1)."), 1u);
  EXPECT_TRUE(testPeer(engine).discovery().pendingConnections.empty());
}

TEST(DialEndpoints, RankedCandidatesBecomeEndpointsAndPrivilegedPortsNone) {
  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
  auto& engine = machine.build();
  const std::vector<DialCandidateRanking::LocalAddress> local = {{"eth0", "192.168.1.10", 24},
                                                                 {"eth0", "fe80::10", 64}};
  Discovery::Resolution resolution{
      {"8.8.8.8", "fe80::2%awdl0", "192.168.1.20", "fe80::2%eth0", "127.0.0.1", "8.8.8.8"}, 4711};

  std::vector<std::string> texts;
  for (const auto& endpoint : testPeer(engine).dialEndpoints(resolution, local))
    texts.push_back(endpoint.text());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"[fe80::2%eth0]:4711", "192.168.1.20:4711", "8.8.8.8:4711"}));

  resolution.port = 80;
  EXPECT_TRUE(testPeer(engine).dialEndpoints(resolution, local).empty());
  EXPECT_TRUE(testPeer(engine).dialEndpoints(std::nullopt, local).empty());
}

// The connection runs over wlan0, so its local address fe80::1:2 maps back to that name. An
// InertConnection has no local address to map, so it gives nullopt.
TEST(LocalInterfaces, NameTheInterfaceAConnectionRunsOverFromItsLocalAddress) {
  sim::SimEventLoop loop;
  sim::SimNetwork net{loop};
  sim::SimMachine machine{loop};
  machine.system.interfaces = {{"eth0", "10.0.0.1", true, 24},
                               {"wlan0", "fe80::1:2", true, 64},
                               {"eth1", "10.1.0.1", false, 24}};
  machine.joinNetwork(net, "me", {{"wlan0", "fe80::1:2"}});
  auto& other = net.addHost("other", {{"eth9", "fe80::9"}});
  auto& engine = machine.build();

  auto listening = other.listen({Bytes{1}, Bytes{2}}, 5000);
  std::vector<std::shared_ptr<Connection>> accepted;
  listening.listener->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
    c->start();
    accepted.push_back(std::move(c));
  });
  listening.listener->start();
  auto connection =
      machine.network->connect(Endpoint::hostPort("fe80::9", 5000, "wlan0"), {Bytes{1}, Bytes{2}});
  connection->start();
  loop.advance(1);
  ASSERT_EQ(connection->state().stage, ConnectionState::Stage::ready) << connection->state().text();
  EXPECT_EQ(testPeer(engine).localInterfaceName(connection), std::optional<std::string>("wlan0"));
  EXPECT_EQ(testPeer(engine).localInterfaceName(std::make_shared<sim::InertConnection>()),
            std::nullopt);

  // Only interfaces that are up are ranked against; every address is listed.
  EXPECT_EQ(testPeer(engine).localDialAddresses().size(), 2u);
  // eth1 is down, so only eth0 and wlan0 are ranked against, but all three interfaces are listed.
  EXPECT_EQ(testPeer(engine).activeInterfaces().size(), 3u);
}

}  // namespace
}  // namespace lumivane
