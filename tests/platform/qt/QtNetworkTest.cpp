/*
 * Exercises the Qt network adapter end to end over loopback: each test owns an event loop and a
 * QtNetwork with a half-second ready deadline, opens a TLS listener on a port the system picks,
 * and dials it with client credentials. Accepted connections are wrapped in ConnectionProbe or
 * EventLog objects that record states and received bytes, and settle spins the loop until a
 * condition holds or gives up. TearDown cancels the listener, drops the accepted probes and drains
 * queued events, so no handler of one test runs during the next. The tests cover certificate
 * exchange, endpoint text, handshake refusals, socket options, deadlines, dial and listen
 * failures, send backpressure and shutting down the adapter.
 */
#include "platform/qt/QtNetwork.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/QtEventLoop.hpp"
#include "support/BlockingTlsClient.hpp"
#include "support/NetworkProbe.hpp"
#include "support/TestCertificates.hpp"

namespace lumivane::qt {
namespace {

using lumivane::testing::closedByPeer;
using lumivane::testing::ConnectionProbe;
using lumivane::testing::makeSelfSignedCredentials;
using lumivane::testing::qtApp;
using lumivane::testing::settle;
using Stage = ConnectionState::Stage;
using Kind = NetworkError::Kind;

// Built once per process by a function-local static, so every test and both ends present the very
// same certificate bytes that the peer-certificate checks compare against.
const TlsCredentials& serverCredentials() {
  static const TlsCredentials c = makeSelfSignedCredentials("A1B2C3D4-0000-4000-8000-00000000000A");
  return c;
}
const TlsCredentials& clientCredentials() {
  static const TlsCredentials c = makeSelfSignedCredentials("A1B2C3D4-0000-4000-8000-00000000000B");
  return c;
}

class QtNetworkTest : public ::testing::Test {
 protected:
  // Declared before net, which is built from it; members are destroyed in reverse order, so the
  // adapter goes before the loop it uses.
  QtEventLoop loop{&qtApp()};
  // The half-second deadline is what the silent-client test waits on; every test in this fixture
  // shares it.
  QtNetwork net{loop, {.readyDeadlineSeconds = 0.5}};
  std::shared_ptr<Listener> listener;
  // Every state the listener reported, in order; tests read back() for the latest.
  std::vector<Listener::State> listenerStates;
  // Owns a probe per accepted connection; destroying a probe drops the test's reference to that
  // connection.
  std::vector<std::unique_ptr<ConnectionProbe>> accepted;

  void SetUp() override {
    // Fails early if certificate generation gave nothing, since the certificate comparisons would
    // then compare empty buffers.
    ASSERT_FALSE(serverCredentials().certificateDer.empty());
    ASSERT_FALSE(clientCredentials().certificateDer.empty());
  }
  void TearDown() override {
    // Cancelled before the probes are cleared, so no new connection is accepted while the accepted
    // ones are being dropped.
    if (listener) listener->cancel();
    accepted.clear();
    // What the cancellation and the dropped connections queued runs before the next test.
    EXPECT_TRUE(lumivane::testing::drainQueuedEvents());
  }

  // Listens on a port of the system's choice and starts every accepted connection.
  void listen() {
    // Port 0 lets the system choose; the real port is known only once the listener reports ready,
    // hence the checks at the end.
    auto result = net.listen(serverCredentials(), 0);
    // The result holds either a listener or an error, and the error text is printed only when the
    // listener is missing.
    ASSERT_TRUE(result.listener) << result.error->text();
    listener = result.listener;
    // Both handlers are set before start, so neither the first state nor an early connection can
    // be missed.
    listener->setStateHandler([this](const Listener::State& s) { listenerStates.push_back(s); });
    listener->setNewConnectionHandler([this](std::shared_ptr<Connection> c) {
      accepted.push_back(std::make_unique<ConnectionProbe>(c));
      c->start();
    });
    listener->start();
    ASSERT_TRUE(settle([&] { return !listenerStates.empty(); }));
    // The first reported state must already be ready; a failed start stops the test here.
    ASSERT_EQ(listenerStates.back().stage, Listener::Stage::ready);
    ASSERT_TRUE(listener->port());
  }
  std::unique_ptr<ConnectionProbe> dial(const TlsCredentials& credentials,
                                        const std::string& host = "127.0.0.1") {
    // Each call creates a new probe and connection; the caller owns it, and the connection starts
    // at once.
    auto probe = std::make_unique<ConnectionProbe>(
        net.connect(Endpoint::hostPort(host, *listener->port()), credentials));
    probe->connection->start();
    return probe;
  }
  // A plain TCP connection to the listener that never says a word.
  int rawTcpClient() {
    // The connect blocks until the kernel completes the TCP handshake, which happens whether or
    // not the adapter has accepted yet.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(*listener->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  }
};

TEST_F(QtNetworkTest, TwoEndpointsHandshakeSwapCertificatesAndExchangeBytesBothWays) {
  listen();
  auto client = dial(clientCredentials());
  ASSERT_TRUE(settle([&] {
    // Both ends must be ready, and exactly one connection accepted, before any check runs.
    return client->stage() == Stage::ready && accepted.size() == 1 &&
           accepted[0]->stage() == Stage::ready;
  }));
  auto& server = *accepted[0];
  // Each end's first recorded state is preparing, before the handshake.
  EXPECT_EQ(client->states.front().stage, Stage::preparing);
  EXPECT_EQ(server.states.front().stage, Stage::preparing);

  // Each side holds exactly the certificate the other presented.
  EXPECT_EQ(client->connection->peerLeafCertificateDer(), serverCredentials().certificateDer);
  EXPECT_EQ(server.connection->peerLeafCertificateDer(), clientCredentials().certificateDer);

  const std::string port = std::to_string(*listener->port());
  // Endpoint text is host:port; the accepted end's local endpoint is the address the client
  // dialed, and its remote one is the client's own local endpoint with its ephemeral port.
  EXPECT_EQ(client->connection->remoteEndpoint().text(), "127.0.0.1:" + port);
  EXPECT_EQ(server.connection->localEndpoint().text(), "127.0.0.1:" + port);
  EXPECT_EQ(server.connection->remoteEndpoint(), client->connection->localEndpoint());

  // A large payload right after a small one checks that the bytes arrive whole and in send order.
  std::string big(200000, 'z');
  client->send("PING");
  client->send(big);
  // The explicit length keeps the trailing NUL, so a conversion through a C string anywhere on the
  // path would fail the size check.
  server.send(std::string("PONG\0", 5));
  ASSERT_TRUE(settle(
      [&] { return server.received.size() == 4 + big.size() && client->received.size() == 5; }));
  EXPECT_EQ(server.received, "PING" + big);
  EXPECT_EQ(client->received, std::string("PONG\0", 5));

  // A client cancel reaches the server as an orderly end of stream: complete, and no receive
  // error.
  client->connection->cancel();
  ASSERT_TRUE(settle([&] { return server.complete; }));
  EXPECT_FALSE(server.receiveError);
  EXPECT_EQ(client->states.back().stage, Stage::cancelled);
}

// A link-local address of this machine with its interface, from the kernel's list.
std::optional<std::pair<std::string, std::string>> linkLocalAddress() {
  // Each line holds the address as 32 hex digits, then index, prefix length, scope, flags and the
  // interface name.
  std::ifstream in("/proc/net/if_inet6");
  std::string hex, index, prefix, scope, flags, name;
  while (in >> hex >> index >> prefix >> scope >> flags >> name) {
    // Keeps only addresses whose hex starts with fe80, the link-local prefix.
    if (hex.rfind("fe80", 0) != 0) continue;
    std::string text;
    // Puts a colon every four digits, e.g. fe80000000000000021122fffe334455 becomes
    // fe80:0000:0000:0000:0211:22ff:fe33:4455; the inet_pton and inet_ntop round trip then yields
    // the compressed form fe80::211:22ff:fe33:4455.
    for (std::size_t i = 0; i < 32; i += 4)
      text += (i ? ":" : "") + hex.substr(i, 4);
    in6_addr a{};
    char out[INET6_ADDRSTRLEN];
    if (::inet_pton(AF_INET6, text.c_str(), &a) == 1 && ::inet_ntop(AF_INET6, &a, out, sizeof out))
      return std::make_pair(std::string(out), name);
  }
  // Also reached when the file cannot be opened, since the first read then fails.
  return std::nullopt;
}

TEST_F(QtNetworkTest, IPv6EndpointsKeepTheirScopeApartFromTheAddress) {
  listen();
  auto loopback = dial(clientCredentials(), "::1");
  ASSERT_TRUE(settle([&] { return accepted.size() == 1 && accepted[0]->stage() == Stage::ready; }));
  // IPv6 hosts are written in brackets before the port.
  EXPECT_EQ(accepted[0]->connection->localEndpoint().text(),
            "[::1]:" + std::to_string(*listener->port()));

  const auto linkLocal = linkLocalAddress();
  // The loopback half above still counts when the skip happens.
  if (!linkLocal) GTEST_SKIP() << "this machine has no link-local IPv6 address";
  auto probe = std::make_unique<ConnectionProbe>(
      net.connect(Endpoint::hostPort(linkLocal->first, *listener->port(), linkLocal->second),
                  clientCredentials()));
  probe->connection->start();
  ASSERT_TRUE(settle([&] { return accepted.size() == 2 && accepted[1]->stage() == Stage::ready; }));
  const Endpoint local = accepted[1]->connection->localEndpoint();
  EXPECT_EQ(local.host, linkLocal->first);
  EXPECT_EQ(local.interfaceName, linkLocal->second);
  // The text form joins them as [address%interface]:port while host and interfaceName stay apart.
  EXPECT_EQ(local.text(), "[" + linkLocal->first + "%" + linkLocal->second +
                              "]:" + std::to_string(*listener->port()));
  ASSERT_TRUE(settle([&] { return probe->stage() == Stage::ready; }));
  EXPECT_EQ(probe->connection->localEndpoint().interfaceName, linkLocal->second);
  EXPECT_EQ(probe->connection->remoteEndpoint(), local);
}

TEST_F(QtNetworkTest, AClientWithoutACertificateIsRefusedByTheHandshake) {
  listen();
  auto client = dial(TlsCredentials{});
  ASSERT_TRUE(
      settle([&] { return accepted.size() == 1 && accepted[0]->stage() == Stage::failed; }));
  auto& server = *accepted[0];
  EXPECT_EQ(server.connection->state().error->kind, Kind::tls);
  // A refused handshake leaves no peer certificate.
  EXPECT_FALSE(server.connection->peerLeafCertificateDer());
  // Under TLS 1.3 the client may finish first and learn of the refusal only afterwards.
  ASSERT_TRUE(settle([&] { return client->ended(); }));
  EXPECT_EQ(client->received, "");
  // Checks every recorded state, so a brief ready before the failure would also fail the test.
  for (const auto& s : server.states)
    EXPECT_NE(s.stage, Stage::ready);
}

TEST_F(QtNetworkTest, OnlyChainOfTrustProblemsOfThePeerCertificateAreWaived) {
  struct Case {
    const char* name;
    testing::CertificateShape shape;
    bool accepted;
  } cases[] = {
      {"expired", {.notBeforeOffsetSeconds = -7200, .notAfterOffsetSeconds = -3600}, true},
      {"not yet valid", {.notBeforeOffsetSeconds = 3600, .notAfterOffsetSeconds = 7200}, true},
      {"no extended key usage", {.extendedKeyUsage = ""}, true},
      {"only for e-mail", {.extendedKeyUsage = "emailProtection"}, false},
  };
  listen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case inspects only its own accepted connection; the previous case's probe is destroyed
    // here.
    accepted.clear();
    auto client = dial(makeSelfSignedCredentials("peer", c.shape));
    ASSERT_TRUE(settle([&] {
      if (accepted.size() != 1) return false;
      auto s = accepted[0]->stage();
      // Either outcome ends the wait; which one it was is compared with the case afterwards.
      return s == Stage::ready || s == Stage::failed;
    }));
    EXPECT_EQ(accepted[0]->stage() == Stage::ready, c.accepted);
    // Cancelled so the next case starts with no leftover connection.
    client->connection->cancel();
  }
}

TEST_F(QtNetworkTest, BothEndsCarryTheTcpTuning) {
  listen();
  auto client = dial(clientCredentials());
  ASSERT_TRUE(settle([&] {
    return client->stage() == Stage::ready && accepted.size() == 1 &&
           accepted[0]->stage() == Stage::ready;
  }));
  for (const Connection* c : {client->connection.get(), accepted[0]->connection.get()}) {
    // The descriptor is exposed only through this test hook.
    const int fd = static_cast<int>(QtNetwork::socketDescriptorForTest(*c));
    ASSERT_GE(fd, 0);
    struct Expected {
      int level;
      int name;
      unsigned value;
      const char* label;
    } expected[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
        {IPPROTO_TCP, TCP_KEEPIDLE, 5, "TCP_KEEPIDLE"},
        {IPPROTO_TCP, TCP_KEEPINTVL, 2, "TCP_KEEPINTVL"},
        {IPPROTO_TCP, TCP_KEEPCNT, 3, "TCP_KEEPCNT"},
        {IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY"},
        {IPPROTO_TCP, TCP_USER_TIMEOUT, 15000, "TCP_USER_TIMEOUT"},
    };
    for (const auto& e : expected) {
      unsigned value = 0;
      socklen_t size = sizeof value;
      // Each option is read into an unsigned and compared with the expected value, on both the
      // dialing and the accepted end.
      ASSERT_EQ(::getsockopt(fd, e.level, e.name, &value, &size), 0) << e.label;
      EXPECT_EQ(value, e.value) << e.label;
    }
  }
}

TEST_F(QtNetworkTest, ATcpClientThatNeverSpeaksTlsIsDroppedAtTheReadyDeadline) {
  listen();
  // Connects but never sends a byte, so the TLS handshake never starts.
  const int fd = rawTcpClient();
  ASSERT_TRUE(settle([&] { return accepted.size() == 1; }));
  // Allows up to 5000 ms for a deadline of half a second.
  ASSERT_TRUE(settle([&] { return accepted[0]->stage() == Stage::failed; }, 5000));
  EXPECT_EQ(accepted[0]->connection->state().error->kind, Kind::timedOut);
  // The socket is really closed: the silent client reads the end of the stream (or a reset).
  pollfd p{fd, POLLIN, 0};
  // Closing the server end makes the client socket readable, so poll returns one ready descriptor
  // within 2000 ms.
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  char byte;
  // recv gives 0 at end of stream and -1 on a reset; both pass.
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
}

TEST_F(QtNetworkTest, DialsThatCannotSucceedFailWithTheirReason) {
  listen();
  // The port is kept, then the listener cancelled, so nothing listens there and a dial is refused.
  const std::uint16_t closedPort = *listener->port();
  listener->cancel();
  ASSERT_TRUE(settle([&] { return listenerStates.back().stage == Listener::Stage::cancelled; }));
  struct Case {
    const char* name;
    Endpoint endpoint;
    Kind kind;
  } cases[] = {
      {"nobody listening", Endpoint::hostPort("127.0.0.1", closedPort), Kind::refused},
      {"a service", Endpoint::service("PEER", "_lumivane-v1._tcp"), Kind::unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionProbe probe(net.connect(c.endpoint, clientCredentials()));
    probe.connection->start();
    // Exactly two states: preparing, then failed with the case's kind; nothing in between.
    ASSERT_TRUE(settle([&] { return probe.states.size() == 2; }));
    EXPECT_EQ(probe.states[0].stage, Stage::preparing);
    EXPECT_EQ(probe.states[1].stage, Stage::failed);
    EXPECT_EQ(probe.states[1].error->kind, c.kind);
  }
}

TEST_F(QtNetworkTest, ABusyPortFailsTheListenerAndBadCredentialsNeverMakeOne) {
  listen();
  // Listening on a taken port still yields a listener object; the failure only comes when it
  // starts.
  auto second = net.listen(serverCredentials(), *listener->port()).listener;
  std::optional<Listener::State> state;
  second->setStateHandler([&](const Listener::State& s) { state = s; });
  second->start();
  ASSERT_TRUE(settle([&] { return state.has_value(); }));
  EXPECT_EQ(state->stage, Listener::Stage::failed);
  EXPECT_EQ(state->error->kind, Kind::addressInUse);

  TlsCredentials garbage{{0x30, 0x03, 0x01, 0x02, 0x03}, {0x30, 0x00}};
  // Credentials that cannot be used are refused at once, with no listener and an
  // invalidCredentials error.
  auto bad = net.listen(garbage, 0);
  EXPECT_FALSE(bad.listener);
  EXPECT_EQ(bad.error->kind, Kind::invalidCredentials);
}

TEST_F(QtNetworkTest, AListenerThatCanNoLongerAcceptReportsFailure) {
  listen();
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  // No descriptor left for the accept: the kernel completes the connection, Qt cannot take it.
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  rlimit tight = saved;
  // With the highest open descriptor at, say, 40, the limit becomes 41: no new descriptor above
  // 40, and the dup loop fills every free slot below.
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;  // the holes below the limit
  // dup fails once no slot is left, so afterwards every descriptor the listener could accept into
  // is taken.
  for (int fd; (fd = ::dup(client)) >= 0;)
    fillers.push_back(fd);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(*listener->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The connect still succeeds because the kernel completes it on the listen backlog; only the
  // accept in the adapter fails.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // Stored rather than asserted, because an ASSERT would return before the limit is restored and
  // the fillers closed.
  const bool failed =
      settle([&] { return listenerStates.back().stage == Listener::Stage::failed; }, 3000);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (int fd : fillers)
    ::close(fd);
  ::close(client);
  // Asserted only after the cleanup above.
  ASSERT_TRUE(failed);
  EXPECT_TRUE(listenerStates.back().error);
  // The failed accept must not surface as a connection.
  EXPECT_TRUE(accepted.empty());
}

TEST_F(QtNetworkTest, ASecondReceiveIsRefusedWhileTheFirstStaysInPlace) {
  listen();
  auto client = dial(clientCredentials());
  // The probe's own receive goes out when its handler hears of ready, which may come after the
  // connection already reports ready.
  ASSERT_TRUE(settle([&] {
    // Waits on the probe's own log rather than the connection's state, because the probe issues
    // its receive from the ready handler.
    return !client->states.empty() && client->states.back().stage == Stage::ready &&
           accepted.size() == 1;
  }));
  std::optional<NetworkError> second;
  // A receive while the probe's is outstanding is refused through its own handler with
  // receiveOutstanding.
  client->connection->receive(1, 10, [&](const Bytes&, bool, const auto& e) { second = e; });
  ASSERT_TRUE(settle([&] { return second.has_value(); }));
  EXPECT_EQ(second->kind, Kind::receiveOutstanding);
  ASSERT_TRUE(settle([&] { return accepted[0]->stage() == Stage::ready; }));
  // The first receive still works after the refusal.
  accepted[0]->send("still here");
  ASSERT_TRUE(settle([&] { return client->received == "still here"; }));
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  // Counts this process's open descriptors by listing /proc/self/fd.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// What one end's owner hears, in the order it hears it.
struct EventLog {
  std::shared_ptr<Connection> connection;
  std::vector<std::string> events;
  std::string received;

  explicit EventLog(std::shared_ptr<Connection> c) : connection(std::move(c)) {
    // The handler captures this, so an EventLog must stay at one address; the tests keep them in
    // unique_ptr.
    connection->setStateHandler([this](const ConnectionState& s) {
      events.push_back("state " + s.text());
      if (s.stage == Stage::ready) read();
    });
  }
  // Only a failed state counts as ended; a cancelled end does not.
  bool ended() const { return !events.empty() && events.back().starts_with("state failed"); }

  void read() {
    // One receive at a time: the next is issued only after plain data, so after completion or an
    // error none is outstanding.
    connection->receive(
        1, Connection::maxReceiveLength,
        [this](const Bytes& data, bool isComplete, const auto& error) {
          received.append(data.begin(), data.end());
          // Each delivery is logged as receive with the error text, complete, or data.
          events.push_back(error ? "receive " + error->text() : isComplete ? "complete" : "data");
          if (!isComplete && !error) read();
        });
  }
};

// The byte at absolute offset k is k mod 251, so any chunk can be regenerated from its offset;
// e.g. pattern(65536, 2) starts at 65536 mod 251 = 25, giving bytes 25 and 26. Since 251 does not
// divide the chunk size, a dropped or repeated chunk shows as a mismatch.
std::string pattern(std::size_t from, std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>((from + i) % 251);
  return bytes;
}

TEST_F(QtNetworkTest, UnderAFloodAnEndHearsItsEventsInOrderAndNothingAfterItsCancel) {
  listen();
  std::unique_ptr<EventLog> server;
  listener->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
    server = std::make_unique<EventLog>(c);
    c->start();
  });
  auto client = dial(clientCredentials());
  ASSERT_TRUE(settle([&] { return client->stage() == Stage::ready && server; }));

  // 64 chunks of 64 KiB, 4 MiB in all.
  constexpr std::size_t kChunk = 65536, kChunks = 64;
  for (std::size_t i = 0; i < kChunks; ++i)
    client->send(pattern(i * kChunk, kChunk));
  // Cancelled while the transport still has more of the flood on its way to this end.
  ASSERT_TRUE(settle([&] { return server->received.size() >= kChunks * kChunk / 4; }));
  // Cancelled once at least a quarter, 1 MiB, has arrived.
  server->connection->cancel();
  // The stage is cancelled as soon as cancel returns, without a loop turn.
  EXPECT_EQ(server->connection->state().stage, Stage::cancelled);
  const std::size_t atCancel = server->received.size();
  ASSERT_TRUE(settle([&] { return client->ended(); }));
  // Drains what is still queued, so any delivery after the cancel would show in the counts below.
  ASSERT_TRUE(testing::drainQueuedEvents());

  // Every byte that arrived is the flood's, in order, and none arrived after the cancel.
  EXPECT_EQ(server->received.size(), atCancel);
  const std::string expected = pattern(0, atCancel);
  const auto differ = std::mismatch(server->received.begin(), server->received.end(),
                                    expected.begin(), expected.end());
  // The mismatch offset equals atCancel only when every byte matches the pattern.
  EXPECT_EQ(differ.first - server->received.begin(), static_cast<std::ptrdiff_t>(atCancel))
      << "the bytes differ from the flood's from this offset on";
  // At least preparing, ready, the cancelled receive and the cancelled state.
  ASSERT_GE(server->events.size(), 4u);
  EXPECT_EQ(server->events[0], "state preparing");
  EXPECT_EQ(server->events[1], "state ready");
  // The receive outstanding at the cancel ends with it, just before the state does.
  EXPECT_EQ(server->events[server->events.size() - 2], "receive cancelled");
  EXPECT_EQ(server->events.back(), "state cancelled");
  // Every event between ready and the final two must be data.
  for (std::size_t i = 2; i + 2 < server->events.size(); ++i)
    EXPECT_EQ(server->events[i], "data") << i;
}

TEST_F(QtNetworkTest, AnOwnerThatSendsFasterThanItsPeerReadsIsStoppedAtTheSendBound) {
  listen();
  std::shared_ptr<Connection> silent;  // started, never read
  listener->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
    silent = c;
    c->start();
  });
  // A second adapter on the same loop with a 1 MiB send bound; only the client uses it.
  QtNetwork tight{loop, {.sendQueueBytes = 1 << 20}};
  ConnectionProbe client(
      tight.connect(Endpoint::hostPort("127.0.0.1", *listener->port()), clientCredentials()));
  client.connection->start();
  ASSERT_TRUE(settle([&] { return client.stage() == Stage::ready && silent; }));

  // All in one turn of the loop: whatever is on its way to the transport thread counts too, so
  // the owner learns of the bound before it has piled up the whole lot.
  const Bytes chunk(65536, 'x');
  std::size_t handedOver = 0;
  // Up to 1024 sends of 64 KiB, 64 MiB in all, stopping as soon as the connection's state is
  // final.
  for (int i = 0; i < 1024 && !client.connection->state().isFinal();
       ++i, handedOver += chunk.size())
    client.connection->send(chunk, nullptr);
  // The connection must close inside this loop, without the event loop turning.
  ASSERT_TRUE(client.connection->state().isFinal())
      << handedOver << " bytes handed over and the connection is still open";
  // The text states the bound, 1 << 20 = 1048576 bytes.
  EXPECT_EQ(client.connection->state().error->text(),
            "the peer does not read: more than 1048576 bytes wait to go out to it; closing the "
            "connection");
  std::optional<NetworkError> late;
  // A send after the close reports the same error through its completion.
  client.connection->send(chunk, [&](const auto& e) { late = e; });
  ASSERT_TRUE(settle([&] { return late.has_value(); }));
  EXPECT_EQ(late->text(), client.connection->state().error->text());
}

TEST_F(QtNetworkTest, DestroyingTheAdapterFailsItsConnectionsInEveryStageAndLetsGoOfTheirSockets) {
  listen();  // the other adapter's thread, which stays, is in the baseline
  // Baselines taken before the doomed adapter exists, so its connections and descriptors must all
  // be gone by the end.
  const long liveBefore = QtNetwork::liveConnectionsForTest();
  const std::size_t descriptorsBefore = openDescriptors();
  // Default configuration, unlike the fixture's adapter.
  auto doomed = std::make_unique<QtNetwork>(loop);
  auto doomedListener = doomed->listen(serverCredentials(), 0).listener;
  ASSERT_TRUE(doomedListener);
  std::vector<Listener::State> doomedListenerStates;
  doomedListener->setStateHandler([&](const auto& s) { doomedListenerStates.push_back(s); });
  std::vector<std::unique_ptr<EventLog>> doomedEnds;
  doomedListener->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
    doomedEnds.push_back(std::make_unique<EventLog>(c));
    c->start();
  });
  doomedListener->start();
  ASSERT_TRUE(settle([&] { return doomedListener->port().has_value(); }));
  const std::uint16_t port = *doomedListener->port();

  // Ready: a peer of the other adapter.
  ConnectionProbe peer(net.connect(Endpoint::hostPort("127.0.0.1", port), clientCredentials()));
  peer.connection->start();
  ASSERT_TRUE(settle([&] { return peer.stage() == Stage::ready && doomedEnds.size() == 1; }));
  // Inside the handshake: accepted ones that never say a word, and a dial to a host that
  // accepts TCP and never answers the TLS hello.
  std::vector<int> silentClients;
  // Three connections accepted by the doomed listener that stay inside the handshake.
  for (int i = 0; i < 3; ++i)
    silentClients.push_back(testing::openLoopbackTcp(port));
  const int mute = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 and listening without ever accepting: the kernel completes the TCP
  // connection, but no TLS answer ever comes; getsockname then reads the chosen port.
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(mute, 4), 0);
  ASSERT_EQ(::getsockname(mute, reinterpret_cast<sockaddr*>(&address), &length), 0);
  doomedEnds.push_back(std::make_unique<EventLog>(doomed->connect(
      Endpoint::hostPort("127.0.0.1", ntohs(address.sin_port)), clientCredentials())));
  doomedEnds.back()->connection->start();
  // Five ends: one ready, three silent accepted ones and the dial to the mute socket.
  ASSERT_TRUE(settle([&] { return doomedEnds.size() == 5; }));

  // Destroys the adapter with connections in every stage and its listener still open.
  doomed.reset();

  // Each owner hears that its connection failed, once, and nothing after; the listener too.
  ASSERT_TRUE(settle([&] {
    return std::all_of(doomedEnds.begin(), doomedEnds.end(),
                       [](const auto& e) { return e->ended(); }) &&
           !doomedListenerStates.empty();
  }));
  // Drained before counting, so a second failure delivered late would be seen.
  ASSERT_TRUE(testing::drainQueuedEvents());
  for (const auto& end : doomedEnds) {
    // Every end's last event is exactly this failure, and it occurs once.
    EXPECT_EQ(end->events.back(), "state failed(the network adapter was shut down)");
    EXPECT_EQ(std::count_if(end->events.begin(), end->events.end(),
                            [](const std::string& e) { return e.starts_with("state failed"); }),
              1);
  }
  EXPECT_EQ(doomedListenerStates.back().stage, Listener::Stage::failed);
  // The surviving adapter's peer sees its connection end as well.
  ASSERT_TRUE(settle([&] { return peer.ended(); }));
  for (int fd : silentClients) {
    EXPECT_TRUE(closedByPeer(fd, 2000));
    ::close(fd);
  }
  ::close(mute);

  // An object that outlives its adapter still answers, with an error, and never blocks.
  std::optional<std::optional<NetworkError>> sent, read;
  // A send on a connection whose adapter is gone completes with an error.
  doomedEnds[0]->connection->send(Bytes{1}, [&](const auto& e) { sent = e; });
  auto orphan = doomedEnds[0]->connection;
  doomedEnds.clear();
  // The same holds for a receive, even after the EventLog is gone and only this reference is left.
  orphan->receive(1, 1, [&](const Bytes&, bool, const auto& e) { read = e; });
  ASSERT_TRUE(settle([&] { return sent && read; }));
  EXPECT_TRUE(sent->has_value());
  EXPECT_TRUE(read->has_value());
  // Drops every remaining reference, so the adapter-wide connection count and the descriptor count
  // can return to their baselines.
  orphan.reset();
  doomedListener.reset();
  peer.connection->cancel();
  peer.connection.reset();
  EXPECT_TRUE(settle([&] {
    // At most the earlier descriptor count, since descriptors counted in the baseline may have
    // closed meanwhile.
    return QtNetwork::liveConnectionsForTest() == liveBefore &&
           openDescriptors() <= descriptorsBefore;
  })) << QtNetwork::liveConnectionsForTest() - liveBefore
      << " connections and "
      << static_cast<long>(openDescriptors()) - static_cast<long>(descriptorsBefore)
      << " descriptors more than before";
}

}  // namespace
}  // namespace lumivane::qt
