#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ports/EventLoop.hpp"
#include "ports/Network.hpp"

namespace lumivane::qt {

// The TCP settings of every connection: dead peers are noticed in about 15 s rather than the
// kernel's default of two hours, and small messages (input events) go out at once.
namespace TcpTuning {
inline constexpr int keepAliveIdleSeconds = 5;
inline constexpr int keepAliveIntervalSeconds = 2;
inline constexpr int keepAliveProbeCount = 3;
inline constexpr unsigned userTimeoutMilliseconds = 15000;
}  // namespace TcpTuning

// Applies TcpTuning, keep-alive and no-delay to a TCP socket; the error text when the kernel
// refused one of them.
std::optional<std::string> applyTcpTuning(int descriptor);

class TransportThread;

// Mutual TLS over TCP with QSslServer and QSslSocket. Every socket lives on a thread of the
// adapter's own, so that handshakes and reads of many peers never hold up `loop`; what the
// engine holds are thin objects on `loop`'s thread that answer from a copy of the socket's
// state and post each call across. The loop must outlive the adapter. TLS 1.2 or later; each side
// presents its credentials; the accepting side demands a client certificate. Any certificate the
// peer presents is accepted as far as its chain of trust goes (self-signed, unknown issuer, host
// name, validity dates); every other verification error fails the handshake. Trust is decided
// afterwards, from the certificate.
class QtNetwork final : public Network {
 public:
  struct Options {
    // A connection not ready this long after its TCP connection opened is dropped, so a peer
    // that stalls inside the handshake cannot hold a slot.
    double readyDeadlineSeconds = 15.0;
    // What a connection holds of what its peer sent and its owner has not taken yet. Beyond
    // it the socket is not read, so TCP's window holds the peer back instead of our memory.
    std::size_t receiveBufferBytes = 256 * 1024;
    // What may wait to go out to a peer that does not read. Beyond it the connection fails:
    // the largest message a copy sends is far smaller.
    std::size_t sendQueueBytes = 8 * 1024 * 1024;
    // Accepted connections still inside the TLS handshake. One more drops the oldest, so a
    // storm of stalled handshakes costs a bounded amount while real peers still get in.
    std::size_t maxHandshaking = 64;
  };

  explicit QtNetwork(EventLoop& loop, Options options);
  explicit QtNetwork(EventLoop& loop) : QtNetwork(loop, Options{}) {}
  // Closes every connection and listener still open (their owners see them fail) and joins the
  // transport thread.
  ~QtNetwork() override;
  QtNetwork(const QtNetwork&) = delete;
  QtNetwork& operator=(const QtNetwork&) = delete;

  ListenResult listen(const TlsCredentials& credentials, std::uint16_t port) override;
  // Host-and-port endpoints only: a service endpoint fails, since resolving services is the
  // discovery layer's work.
  std::shared_ptr<Connection> connect(const Endpoint& endpoint,
                                      const TlsCredentials& credentials) override;

  // The socket descriptor under a connection of this adapter, or -1. Safe from any thread.
  static long long socketDescriptorForTest(const Connection& connection);
  // Connections of every adapter that exist now, in every state: one counts until both the
  // owner's object and the transport thread's socket object are gone. Waits until every
  // transport thread has run what was posted to it before the call. Safe from any thread but
  // a transport thread.
  static long liveConnectionsForTest();

 private:
  Options options_;
  std::shared_ptr<TransportThread> transport_;
};

}  // namespace lumivane::qt
