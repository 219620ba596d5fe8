/*
 * Tests the simulated network, where hosts added to one SimNetwork open TLS-style connections
 * whose handshakes, data, closes and failures are scheduled on a SimEventLoop with a one-way
 * latency L of 0.01. Each connection end is observed through a Probe, which records every state
 * change and every received byte together with the virtual time. The fixture's helpers make B
 * listen and A dial, and connectPair brings both ends to ready with a receive outstanding. Tests
 * then inject partitions, loss, drops or half-open ends and check the resulting states, error
 * kinds and times against the latency and the 15-second limits.
 */
#include "platform/sim/SimNetwork.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/SimEnvironment.hpp"

namespace lumivane::sim {
namespace {

using Stage = ConnectionState::Stage;
using Kind = NetworkError::Kind;

Bytes bytes(const std::string& s) {
  // Copies the characters as they are, with no terminator.
  return Bytes(s.begin(), s.end());
}

// Everything that happens to one connection end, with the virtual time it happened at.
struct Probe {
  std::shared_ptr<Connection> connection;
  SimEventLoop* loop = nullptr;
  std::vector<std::string> states;
  std::vector<double> stateTimes;
  std::string received;
  std::vector<double> receiveTimes;
  bool complete = false;
  std::optional<NetworkError> receiveError;

  // The handlers capture this, so a Probe must stay where it is after watch; the tests reset one
  // by assigning to it in place.
  void watch(std::shared_ptr<Connection> c, SimEventLoop& l) {
    connection = std::move(c);
    loop = &l;
    connection->setStateHandler([this](const ConnectionState& s) {
      states.push_back(s.text());
      stateTimes.push_back(loop->now());
    });
  }
  // Keeps one receive outstanding until the stream ends.
  void read() {
    // Re-arms itself from its own callback until the stream completes or fails, so exactly one
    // receive is outstanding at a time. Empty deliveries add no receive time, and complete stays
    // set once seen.
    connection->receive(1, Connection::maxReceiveLength,
                        [this](const Bytes& data, bool isComplete, const auto& error) {
                          received.append(data.begin(), data.end());
                          if (!data.empty()) receiveTimes.push_back(loop->now());
                          complete = complete || isComplete;
                          if (error) receiveError = error;
                          if (!isComplete && !error) read();
                        });
  }
  Stage stage() const { return connection->state().stage; }
};

class SimNetworkTest : public ::testing::Test {
 protected:
  static constexpr double L = 0.01;  // one-way latency
  // The loop's default start time, against which state times are measured.
  static constexpr double t0 = SimEventLoop::kDefaultStart;

  SimEventLoop loop;
  SimNetwork net{loop, {.latency = L}};
  Network& a = net.addHost("a", {{"eth0", "10.0.0.1"}});
  // B has a second, link-local address on wlan0, used by the link-local arrival test.
  Network& b = net.addHost("b", {{"eth0", "10.0.0.2"}, {"wlan0", "fe80::2"}});
  TlsCredentials credsA{bytes("cert-a"), bytes("key-a")};
  TlsCredentials credsB{bytes("cert-b"), bytes("key-b")};
  std::shared_ptr<Listener> listener;
  std::vector<Listener::State> listenerStates;
  Probe client, server;

  // B listens; every accepted connection is watched and started at once, as the engine does.
  void listenOnB(bool startAccepted = true) {
    // Port 0 lets the listener pick its port, which is read back through port() once the loop has
    // run the start.
    auto result = b.listen(credsB, 0);
    ASSERT_TRUE(result.listener);
    listener = result.listener;
    listener->setStateHandler([this](const Listener::State& s) { listenerStates.push_back(s); });
    listener->setNewConnectionHandler([this, startAccepted](std::shared_ptr<Connection> c) {
      server.watch(std::move(c), loop);
      if (startAccepted) server.connection->start();
    });
    listener->start();
    loop.runPending();
    ASSERT_TRUE(listener->port());
  }
  void dialB(const TlsCredentials& creds) {
    client.watch(a.connect(Endpoint::hostPort("10.0.0.2", *listener->port()), creds), loop);
    client.connection->start();
  }
  void connectPair() {
    listenOnB();
    dialB(credsA);
    // One second is far longer than the handshake, which is ready at 2L and 3L.
    loop.advance(1);
    ASSERT_EQ(client.stage(), Stage::ready);
    ASSERT_EQ(server.stage(), Stage::ready);
    client.read();
    server.read();
  }
};

TEST_F(SimNetworkTest, HandshakeTakesTwoRoundTripsAndHandsEachSideThePeersCertificate) {
  listenOnB();
  EXPECT_EQ(listenerStates.back().stage, Listener::Stage::ready);
  dialB(credsA);
  EXPECT_FALSE(client.connection->peerLeafCertificateDer());
  loop.advance(1);

  EXPECT_EQ(client.states, (std::vector<std::string>{"preparing", "ready"}));
  EXPECT_EQ(server.states, (std::vector<std::string>{"preparing", "ready"}));
  // With L of 0.01 the client is ready 0.02 after the start and the server 0.03, one latency after
  // the client.
  EXPECT_NEAR(client.stateTimes[1] - t0, 2 * L, 1e-6);
  EXPECT_NEAR(server.stateTimes[1] - t0, 3 * L, 1e-6);
  // Each side ends up holding the other's certificate bytes exactly as configured.
  EXPECT_EQ(client.connection->peerLeafCertificateDer(), credsB.certificateDer);
  EXPECT_EQ(server.connection->peerLeafCertificateDer(), credsA.certificateDer);

  const auto port = std::to_string(*listener->port());
  EXPECT_EQ(client.connection->remoteEndpoint().text(), "10.0.0.2:" + port);
  // The server's local endpoint is the address and port the client dialled.
  EXPECT_EQ(server.connection->localEndpoint().text(), "10.0.0.2:" + port);
  EXPECT_EQ(server.connection->remoteEndpoint(), client.connection->localEndpoint());
  EXPECT_EQ(client.connection->localEndpoint().host, "10.0.0.1");
}

TEST_F(SimNetworkTest, ALinkLocalArrivalCarriesTheInterfaceItCameIn) {
  net.addHost("c", {{"eth1", "fe80::3"}});
  listenOnB();
  client.watch(
      net.host("c").connect(Endpoint::hostPort("fe80::2", *listener->port(), "eth1"), credsA),
      loop);
  client.connection->start();
  loop.advance(1);
  ASSERT_EQ(server.stage(), Stage::ready);
  // The arrival lands on wlan0, the interface of B that holds fe80::2, not on the dialler's eth1,
  // and its text puts the zone inside brackets.
  EXPECT_EQ(server.connection->localEndpoint().interfaceName, "wlan0");
  EXPECT_EQ(server.connection->localEndpoint().text(),
            "[fe80::2%wlan0]:" + std::to_string(*listener->port()));
  EXPECT_EQ(server.connection->remoteEndpoint().host, "fe80::3");
}

TEST_F(SimNetworkTest, BytesArriveInOrderOneLatencyLaterInBothDirections) {
  connectPair();
  const double sent = loop.now();
  for (const char* m : {"one|", "two|", "three|"})
    client.connection->send(bytes(m), nullptr);
  server.connection->send(bytes("back"), nullptr);
  loop.advance(1);
  EXPECT_EQ(server.received, "one|two|three|");
  EXPECT_EQ(client.received, "back");
  // Both directions were sent at the same instant, and each first delivery comes exactly one
  // latency later.
  EXPECT_NEAR(server.receiveTimes.front() - sent, L, 1e-6);
  EXPECT_NEAR(client.receiveTimes.front() - sent, L, 1e-6);
}

TEST_F(SimNetworkTest, SendsBeforeReadyWaitForTheHandshakeAndKeepTheirOrder) {
  listenOnB();
  dialB(credsA);
  std::vector<std::optional<NetworkError>> completions;
  client.connection->send(bytes("early "), [&](const auto& e) { completions.push_back(e); });
  client.connection->send(bytes("bird"), [&](const auto& e) { completions.push_back(e); });
  loop.advance(1);
  // Data sent before the handshake waits until a receive is issued, which happens only after the
  // connection is ready.
  server.read();
  loop.advance(1);
  EXPECT_EQ(server.received, "early bird");
  // Both early sends complete without an error.
  EXPECT_EQ(completions, (std::vector<std::optional<NetworkError>>{std::nullopt, std::nullopt}));
}

TEST_F(SimNetworkTest, OnlyOneReceiveMayBeOutstandingAndItTakesAtMostItsMaximum) {
  connectPair();  // both ends already have a receive outstanding
  std::optional<NetworkError> second;
  bool secondCalled = false;
  server.connection->receive(1, 10, [&](const Bytes&, bool, const auto& e) {
    secondCalled = true;
    second = e;
  });
  client.connection->send(Bytes(70000, 'x'), nullptr);
  loop.advance(1);
  ASSERT_TRUE(secondCalled);
  ASSERT_TRUE(second);
  // The second receive is refused at once, while the first keeps draining the stream.
  EXPECT_EQ(second->kind, Kind::receiveOutstanding);
  // The first receive was untouched and the loop drained everything, 65536 bytes at a time.
  EXPECT_EQ(server.received.size(), 70000u);
  // The 70000 bytes arrive as 65536 followed by 4464, hence two receive times.
  EXPECT_EQ(server.receiveTimes.size(), 2u);
}

TEST_F(SimNetworkTest, CancellingClosesGracefullyAndThePeerLearnsWhenItSendsAgain) {
  for (bool clientCancels : {true, false}) {
    SCOPED_TRACE(clientCancels ? "client cancels" : "server cancels");
    // Fresh probes drop the previous round's handles and records, so each round starts clean.
    client = {};
    server = {};
    connectPair();
    Probe& closer = clientCancels ? client : server;
    Probe& peer = clientCancels ? server : client;
    closer.connection->cancel();
    // Half a latency in, the closer already reports cancelled and its own receive has failed, but
    // the peer has heard nothing yet.
    loop.advance(L / 2);
    EXPECT_EQ(closer.states.back(), "cancelled");
    ASSERT_TRUE(closer.receiveError);
    EXPECT_EQ(closer.receiveError->kind, Kind::cancelled);
    EXPECT_FALSE(peer.complete);
    loop.advance(L);
    // At 1.5 L the peer sees the end of the stream without an error.
    EXPECT_TRUE(peer.complete);
    EXPECT_FALSE(peer.receiveError);
    EXPECT_EQ(peer.stage(), Stage::ready);  // a closed stream does not end the connection

    // Writing to the closed side is answered with a reset.
    peer.connection->send(bytes("anyone?"), nullptr);
    loop.advance(1);
    EXPECT_EQ(peer.states.back(), "failed(connection reset)");
    EXPECT_EQ(closer.states.back(), "cancelled");  // nothing after cancelled
    // Both ends are gone once the closer cancelled and the peer was reset.
    EXPECT_EQ(net.openConnectionCount(), 0u);
    // The listener is cancelled so that the next round, which calls listenOnB again, works with a
    // new one.
    listener->cancel();
  }
}

TEST_F(SimNetworkTest, OperationsOnAClosedConnectionFailWithoutTouchingThePeer) {
  connectPair();
  client.connection->cancel();
  loop.advance(1);
  std::optional<NetworkError> sendError, receiveError;
  client.connection->send(bytes("late"), [&](const auto& e) { sendError = e; });
  client.connection->receive(1, 10, [&](const Bytes&, bool, const auto& e) { receiveError = e; });
  // A second cancel adds no further state, as the count of exactly one "cancelled" below shows.
  client.connection->cancel();
  loop.advance(1);
  ASSERT_TRUE(sendError);
  ASSERT_TRUE(receiveError);
  EXPECT_EQ(sendError->kind, Kind::cancelled);
  EXPECT_EQ(client.states.back(), "cancelled");
  EXPECT_EQ(std::count(client.states.begin(), client.states.end(), "cancelled"), 1);
  // Neither the late send nor the receive reached the server.
  EXPECT_EQ(server.received, "");
}

TEST_F(SimNetworkTest, DialsThatCannotSucceedFailWithTheirReason) {
  listenOnB();
  struct Case {
    const char* name;
    Endpoint endpoint;
    Kind kind;
  } cases[] = {
      {"nobody on the port", Endpoint::hostPort("10.0.0.2", 1), Kind::refused},
      {"no such host", Endpoint::hostPort("10.9.9.9", *listener->port()), Kind::unreachable},
      {"service not resolved", Endpoint::service("B", "_lumivane-v1._tcp"), Kind::unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    p.watch(a.connect(c.endpoint, credsA), loop);
    p.connection->start();
    loop.advance(1);
    ASSERT_EQ(p.stage(), Stage::failed);
    ASSERT_TRUE(p.connection->state().error);
    EXPECT_EQ(p.connection->state().error->kind, c.kind);
  }
  // No dial reached the listener, so no server end was ever watched.
  EXPECT_FALSE(server.connection);
}

TEST_F(SimNetworkTest, AClientWithoutACertificateIsRefusedByTheAcceptingSide) {
  listenOnB();
  dialB(TlsCredentials{});
  loop.advance(1);
  EXPECT_EQ(server.states,
            (std::vector<std::string>{"preparing", "failed(the peer presented no certificate)"}));
  EXPECT_FALSE(server.connection->peerLeafCertificateDer());
  EXPECT_EQ(client.stage(), Stage::failed);
  EXPECT_EQ(client.connection->state().error->kind, Kind::tls);
}

TEST_F(SimNetworkTest, AnAcceptedConnectionNeverStartedIsDroppedAtTheReadyDeadline) {
  listenOnB(/*startAccepted=*/false);
  dialB(credsA);
  // At 14.9 the client is still waiting, and one second later both ends have timed out, so the
  // ready deadline lies between 14.9 and 15.9 after the dial.
  loop.advance(14.9);
  EXPECT_EQ(client.stage(), Stage::preparing);
  loop.advance(1);
  EXPECT_EQ(server.stage(), Stage::failed);
  EXPECT_EQ(server.connection->state().error->kind, Kind::timedOut);
  EXPECT_EQ(client.stage(), Stage::failed);
  EXPECT_EQ(net.openConnectionCount(), 0u);
}

TEST_F(SimNetworkTest, APartitionDelaysTrafficUntilHealedAndKillsConnectionsPastTheDropTime) {
  connectPair();
  net.partition("a", "b");
  client.connection->send(bytes("first "), nullptr);
  client.connection->send(bytes("second"), nullptr);
  // Traffic sent into a partition is held back, not lost.
  loop.advance(10);
  EXPECT_EQ(server.received, "");
  net.heal("a", "b");
  client.connection->send(bytes(" third"), nullptr);
  loop.advance(1);
  // After healing, the held bytes and the new ones arrive in their send order.
  EXPECT_EQ(server.received, "first second third");

  net.partition("a", "b");
  const double cut = loop.now();
  loop.advance(14.9);
  EXPECT_EQ(client.stage(), Stage::ready);
  loop.advance(0.2);
  for (Probe* p : {&client, &server}) {
    EXPECT_EQ(p->stage(), Stage::failed);
    EXPECT_EQ(p->connection->state().error->kind, Kind::timedOut);
    // A connection that stays cut fails on both ends exactly 15.0 after the partition.
    EXPECT_NEAR(p->stateTimes.back() - cut, 15.0, 1e-6);
  }
  net.heal("a", "b");
  loop.advance(1);
  // Healing after the connections have died delivers nothing more.
  EXPECT_EQ(server.received, "first second third");
}

TEST_F(SimNetworkTest, ADialIntoAPartitionTimesOutUnlessItHealsFirst) {
  listenOnB();
  net.partition("a", "b");
  dialB(credsA);
  // A dial held for five seconds still completes once the partition heals.
  loop.advance(5);
  net.heal("a", "b");
  loop.advance(1);
  EXPECT_EQ(client.stage(), Stage::ready);

  Probe late;
  net.partition("a", "b");
  late.watch(a.connect(Endpoint::hostPort("10.0.0.2", *listener->port()), credsA), loop);
  late.connection->start();
  // A dial that stays partitioned fails by 16, past the 15-second limit.
  loop.advance(16);
  EXPECT_EQ(late.stage(), Stage::failed);
  EXPECT_EQ(late.connection->state().error->kind, Kind::timedOut);
}

TEST_F(SimNetworkTest, LossDelaysButNeverLosesOrReordersBytes) {
  connectPair();
  net.setLoss("a", "b", 0.2);
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string m = std::to_string(i) + ",";
    expected += m;
    client.connection->send(bytes(m), nullptr);
    // The 200 messages are spaced 0.001 apart, so they are sent while a fifth of the traffic is
    // being lost.
    loop.advance(0.001);
  }
  loop.advance(10);
  // Every message arrives in order, and the connection survives.
  EXPECT_EQ(server.received, expected);
  EXPECT_EQ(client.stage(), Stage::ready);
}

TEST_F(SimNetworkTest, TotalLossTimesTheConnectionOut) {
  connectPair();
  net.setLoss("a", "b", 1.0);
  client.connection->send(bytes("void"), nullptr);
  // Nothing gets through, so the connection times out within 16 seconds.
  loop.advance(16);
  EXPECT_EQ(client.stage(), Stage::failed);
  EXPECT_EQ(client.connection->state().error->kind, Kind::timedOut);
}

TEST_F(SimNetworkTest, DroppingResetsBothEndsThePeerOneLatencyLater) {
  connectPair();
  // Raising the latency to 0.5 separates the two ends' resets in time.
  net.setLatency("a", "b", 0.5);
  net.drop(*client.connection);
  loop.advance(0.1);
  // The dropped end resets at once, while its peer stays ready until the reset reaches it 0.5
  // later.
  EXPECT_EQ(client.states.back(), "failed(connection reset)");
  EXPECT_EQ(client.receiveError->kind, Kind::reset);
  EXPECT_EQ(server.stage(), Stage::ready);
  loop.advance(0.5);
  EXPECT_EQ(server.states.back(), "failed(connection reset)");
  EXPECT_EQ(server.receiveError->kind, Kind::reset);
}

TEST_F(SimNetworkTest, AHalfOpenConnectionIsNoticedOnTheNextSendOrKeepAliveProbe) {
  for (bool survivorSends : {true, false}) {
    SCOPED_TRACE(survivorSends ? "survivor sends" : "survivor idle");
    client = {};
    server = {};
    connectPair();
    // This is the ready time, the last thing the client heard from its peer.
    const double lastActivity = client.stateTimes.back();  // ready: the last it heard
    loop.advance(1);
    // The server end vanishes silently, and the client is the survivor.
    net.halfOpen(*client.connection);
    const std::size_t serverEvents = server.states.size();
    if (survivorSends) client.connection->send(bytes("hello?"), nullptr);
    const double sentAt = loop.now();
    loop.advance(10);
    EXPECT_EQ(client.states.back(), "failed(connection reset)");
    EXPECT_DOUBLE_EQ(client.stateTimes.back(),
                     (survivorSends ? sentAt : lastActivity + 5.0) + 2 * L);
    // The vanished side hears nothing at all.
    EXPECT_EQ(server.states.size(), serverEvents);
    EXPECT_EQ(server.received, "");
    EXPECT_FALSE(server.complete);
    listener->cancel();
  }
}

TEST_F(SimNetworkTest, DroppingTheLastHandleClosesTheConnection) {
  connectPair();
  // Clearing the probe releases the last handle to the client end, which closes it.
  client = {};
  loop.advance(1);
  // The server sees the end of the stream, but its end stays open until it is closed itself.
  EXPECT_TRUE(server.complete);
  EXPECT_EQ(net.openConnectionCount(), 1u);  // the server end stays until it is closed
}

TEST_F(SimNetworkTest, ListenersBindOnePortEachAndACancelledOneRefuses) {
  auto first = b.listen(credsB, 7000).listener;
  auto second = b.listen(credsB, 7000).listener;
  std::vector<std::string> states;
  second->setStateHandler([&](const Listener::State& s) { states.push_back(s.text()); });
  first->start();
  second->start();
  loop.runPending();
  EXPECT_EQ(first->port(), 7000);
  // Only the second listener on port 7000 fails; the first keeps the port.
  EXPECT_EQ(states, (std::vector<std::string>{"failed(address in use)"}));

  first->cancel();
  client.watch(a.connect(Endpoint::hostPort("10.0.0.2", 7000), credsA), loop);
  client.connection->start();
  loop.advance(1);
  // With no listener left on the port, the dial is refused.
  EXPECT_EQ(client.connection->state().error->kind, Kind::refused);

  auto bad = b.listen(TlsCredentials{}, 0);
  EXPECT_FALSE(bad.listener);
  // Empty credentials fail at listen time, with no listener returned.
  EXPECT_EQ(bad.error->kind, Kind::invalidCredentials);
}

TEST(SimMachineNetwork, ThreeMachinesJoinOneNetworkAndDialEachOther) {
  SimEventLoop loop;
  SimNetwork net(loop);
  std::vector<std::unique_ptr<SimMachine>> machines;
  std::vector<std::shared_ptr<Listener>> listeners;
  std::vector<std::shared_ptr<Connection>> accepted, dialled;
  for (int i = 0; i < 3; ++i) {
    auto m = std::make_unique<SimMachine>(loop, i + 1);
    m->joinNetwork(net, "m" + std::to_string(i), {{"eth0", "10.0.0." + std::to_string(i + 1)}});
    auto l = m->network->listen(m->tlsCredentials, 4000).listener;
    l->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
      c->start();
      accepted.push_back(c);
    });
    l->start();
    listeners.push_back(l);
    machines.push_back(std::move(m));
  }
  // Each machine dials every higher-numbered one: the pairs 0-1, 0-2 and 1-2 make three dials.
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      auto c = machines[i]->network->connect(
          Endpoint::hostPort("10.0.0." + std::to_string(j + 1), 4000), machines[i]->tlsCredentials);
      c->start();
      dialled.push_back(c);
    }
  loop.advance(1);
  EXPECT_EQ(machines[1]->system.hostName(), "m1");
  ASSERT_EQ(accepted.size(), 3u);
  for (const auto& c : dialled)
    EXPECT_EQ(c->state().stage, Stage::ready);
  // The first dial went from m0 to m1, so its peer certificate is m1's.
  EXPECT_EQ(*dialled[0]->peerLeafCertificateDer(), machines[1]->tlsCredentials.certificateDer);
  // Three connections with two open ends each make six.
  EXPECT_EQ(net.openConnectionCount(), 6u);
}

}  // namespace
}  // namespace lumivane::sim
