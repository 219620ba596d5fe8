#include <gtest/gtest.h>
#include <QHostAddress>
#include <QTcpSocket>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "platform/qt/QtEventLoop.hpp"
#include "platform/qt/QtNetwork.hpp"
#include "support/NetworkProbe.hpp"
#include "support/TestCertificates.hpp"

namespace lumivane::qt {
namespace {

using lumivane::testing::makeSelfSignedCredentials;
using lumivane::testing::qtApp;
using lumivane::testing::settle;
using Stage = ConnectionState::Stage;

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// One listener under a storm of connections that give up at random points of the TCP and TLS
// handshakes (and some just after), while one established peer keeps talking both ways.
class QtNetworkSoak : public ::testing::Test {
 protected:
  static constexpr int kTlsAttempts = 1000;
  static constexpr int kTcpAttempts = 1000;
  static constexpr std::size_t kInFlight = 32;

  // The fixture's own context: its timers and queued calls reach back into the fixture, so they
  // must go with it rather than fire during a later test.
  QObject context{&qtApp()};
  QtEventLoop loop{&context};
  // The cap on handshakes is not at stake here (it has its own test). The storm's bound on what
  // is in flight counts at the owners' end, where a cancel is final at once; the transport
  // thread, which runs both ends' TLS here, may still hold more than 64 of them.
  QtNetwork net{loop, {.readyDeadlineSeconds = 1.0, .maxHandshaking = 4096}};
  TlsCredentials serverCredentials = makeSelfSignedCredentials("SERVER");
  TlsCredentials clientCredentials = makeSelfSignedCredentials("CLIENT");
  std::mt19937 random{20260101};
  std::shared_ptr<Listener> listener;

  // The listener side's table: every accepted connection until it has ended.
  std::map<Connection*, std::shared_ptr<Connection>> table;
  Connection* steadyOnServer = nullptr;
  int serverReady = 0;
  std::map<NetworkError::Kind, int> serverFailures;
  std::string steadyServerReceived;

  // The storm.
  std::map<int, std::shared_ptr<Connection>> tlsAttempts;
  std::map<int, QTcpSocket*> tcpAttempts;
  int launchedTls = 0, launchedTcp = 0, nextId = 0;

  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); }

  void readOnServer(const std::shared_ptr<Connection>& c) {
    c->receive(1, Connection::maxReceiveLength,
               [this, weak = std::weak_ptr<Connection>(c)](const Bytes& data, bool isComplete,
                                                           const auto& error) {
                 auto c = weak.lock();
                 if (!c) return;
                 if (c.get() == steadyOnServer)
                   steadyServerReceived.append(data.begin(), data.end());
                 if (isComplete || error)
                   c->cancel();
                 else
                   readOnServer(c);
               });
  }

  void serve() {
    listener = net.listen(serverCredentials, 0).listener;
    ASSERT_TRUE(listener);
    listener->setNewConnectionHandler([this](std::shared_ptr<Connection> c) {
      table[c.get()] = c;
      c->setStateHandler([this, weak = std::weak_ptr<Connection>(c)](const ConnectionState& s) {
        auto c = weak.lock();
        if (!c) return;
        if (s.stage == Stage::ready) {
          if (!steadyOnServer) steadyOnServer = c.get();
          readOnServer(c);
        }
        if (s.stage == Stage::ready) ++serverReady;
        if (s.stage == Stage::failed) ++serverFailures[s.error->kind];
        if (s.isFinal()) loop.post([this, key = c.get()] { table.erase(key); });
      });
      c->start();
    });
    listener->start();
    ASSERT_TRUE(settle([&] { return listener->port().has_value(); }));
  }

  Endpoint server() const { return Endpoint::hostPort("127.0.0.1", *listener->port()); }

  void launchTls() {
    const int id = nextId++;
    ++launchedTls;
    // Some give up at a random moment of the handshake, some soon after it, some never have a
    // certificate to show.
    const int mode = between(0, 9);
    const bool withCertificate = mode != 0;
    const bool cancelAfterReady = mode == 0 || mode >= 5;
    auto c = net.connect(server(), withCertificate ? clientCredentials : TlsCredentials{});
    tlsAttempts[id] = c;
    auto cancelSoon = [this, weak = std::weak_ptr<Connection>(c)](int maxMs) {
      loop.after(between(0, maxMs) / 1000.0, [weak] {
        if (auto c = weak.lock()) c->cancel();
      });
    };
    c->setStateHandler([this, id, cancelAfterReady, cancelSoon,
                        weak = std::weak_ptr<Connection>(c)](const ConnectionState& s) {
      auto c = weak.lock();
      if (c && s.stage == Stage::ready && cancelAfterReady) {
        if (between(0, 1)) c->send(Bytes(static_cast<std::size_t>(between(1, 5000)), 'x'), nullptr);
        cancelSoon(10);
      }
      if (s.isFinal())
        loop.post([this, id] {
          tlsAttempts.erase(id);
          pump();
        });
    });
    c->start();
    if (!cancelAfterReady) cancelSoon(15);
  }

  void launchTcp() {
    const int id = nextId++;
    ++launchedTcp;
    auto* socket = new QTcpSocket();
    tcpAttempts[id] = socket;
    socket->connectToHost(QHostAddress::LocalHost, *listener->port());
    const int mode = between(0, 99);
    auto finish = [this, id, socket](bool reset) {
      if (!tcpAttempts.erase(id)) return;
      if (reset)
        socket->abort();
      else
        socket->disconnectFromHost();
      socket->deleteLater();
      loop.post([this] { pump(); });
    };
    if (mode < 2) {
      // Silent until the listener gives up on it.
      QObject::connect(socket, &QAbstractSocket::disconnected, socket, [finish] { finish(true); });
      loop.after(5.0, [finish] { finish(true); });
      return;
    }
    loop.after(between(0, 30) / 1000.0, [this, socket, finish, mode] {
      if (socket->state() == QAbstractSocket::ConnectedState && mode % 3 != 0) {
        // Garbage, or something that starts like a TLS handshake record and breaks off.
        QByteArray bytes;
        if (mode % 3 == 1) bytes = QByteArray::fromHex("160301");
        const int n = between(1, 600);
        for (int i = 0; i < n; ++i)
          bytes.append(static_cast<char>(between(0, 255)));
        socket->write(bytes);
        socket->flush();
      }
      finish(mode % 2 == 0);
    });
  }

  void pump() {
    while (tlsAttempts.size() + tcpAttempts.size() < kInFlight &&
           (launchedTls < kTlsAttempts || launchedTcp < kTcpAttempts)) {
      const bool tls =
          launchedTcp >= kTcpAttempts || (launchedTls < kTlsAttempts && between(0, 1) == 0);
      tls ? launchTls() : launchTcp();
    }
  }
};

TEST_F(QtNetworkSoak, BrokenHandshakesLeaveNoDescriptorsBehindAndTheSteadyPeerLosesNothing) {
  serve();
  testing::ConnectionProbe steady(net.connect(server(), clientCredentials));
  steady.connection->start();
  ASSERT_TRUE(settle([&] { return steady.stage() == Stage::ready && steadyOnServer; }));
  ASSERT_TRUE(testing::drainQueuedEvents());
  const std::size_t baseline = openDescriptors();

  std::string sentByClient, sentByServer;
  int counter = 0;
  Timer chatter = loop.every(0.002, [&] {
    const std::string up = "c" + std::to_string(counter) + ";";
    const std::string down = "s" + std::to_string(counter++) + ";";
    steady.send(up);
    sentByClient += up;
    table.at(steadyOnServer)->send(Bytes(down.begin(), down.end()), nullptr);
    sentByServer += down;
  });

  ASSERT_TRUE(settle(
      [&] {
        pump();
        return launchedTls == kTlsAttempts && launchedTcp == kTcpAttempts && tlsAttempts.empty() &&
               tcpAttempts.empty();
      },
      50000))
      << launchedTls << " TLS and " << launchedTcp << " TCP attempts launched, "
      << tlsAttempts.size() + tcpAttempts.size() << " still open";
  chatter.cancel();

  ASSERT_TRUE(settle([&] {
    return table.size() == 1 && steadyServerReceived.size() == sentByClient.size() &&
           steady.received.size() == sentByServer.size();
  })) << table.size()
      << " connections left on the listener";
  EXPECT_EQ(steadyServerReceived, sentByClient);
  EXPECT_EQ(steady.received, sentByServer);
  EXPECT_EQ(steady.stage(), Stage::ready);
  EXPECT_GT(counter, 100);
  // The storm did reach every stage: finished handshakes, broken ones, the deadline.
  EXPECT_GT(serverReady, 200);
  EXPECT_GT(serverFailures[NetworkError::Kind::tls], 100);
  EXPECT_GT(serverFailures[NetworkError::Kind::timedOut], 0);

  // Closing sockets linger for their goodbye at most a few seconds.
  EXPECT_TRUE(settle([&] { return openDescriptors() == baseline; }, 15000))
      << openDescriptors() << " descriptors open, " << baseline << " before";
}

}  // namespace
}  // namespace lumivane::qt
