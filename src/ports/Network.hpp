#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ports/SettingsValue.hpp"

namespace lumivane {

class Browser;  // the service browser

// This copy's TLS identity as the transport presents it in both roles.
struct TlsCredentials {
  Bytes certificateDer;
  Bytes privateKeyDer;  // PKCS#8
};

// Where a peer can be reached: a discovered service (name, type, domain), or a host and port.
// A scoped IPv6 host keeps its interface apart, in `interfaceName`.
struct Endpoint {
  std::string serviceName;
  std::string host;
  std::uint16_t port = 0;
  std::string interfaceName;
  std::string serviceType;
  std::string serviceDomain;

  static Endpoint service(std::string name, std::string type, std::string domain = "local.") {
    Endpoint e;
    e.serviceName = std::move(name);
    e.serviceType = std::move(type);
    e.serviceDomain = std::move(domain);
    return e;
  }
  static Endpoint hostPort(std::string host, std::uint16_t port, std::string interfaceName = {}) {
    Endpoint e;
    e.host = std::move(host);
    e.port = port;
    e.interfaceName = std::move(interfaceName);
    return e;
  }

  bool isService() const { return !serviceName.empty(); }

  // "name._lumivane-v1._tcp.local." for a service; "192.0.2.7:4711", "[fe80::1%eth0]:4711"
  // for a host and port.
  std::string text() const {
    if (isService()) {
      std::string t = serviceName + "." + serviceType;
      if (!serviceType.empty() && serviceType.back() != '.') t += ".";
      return t + (serviceDomain.empty() ? std::string("local.") : serviceDomain);
    }
    std::string h = host;
    if (!interfaceName.empty()) h += "%" + interfaceName;
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return h + ":" + std::to_string(port);
  }

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Why a connection or listener could not go on. `text()` is what log lines show.
struct NetworkError {
  enum class Kind {
    cancelled,           // cancelled by its owner
    refused,             // nobody accepted the connection
    reset,               // the peer or the path reset the connection
    timedOut,            // no answer in time (connect, ready deadline, drop time)
    unreachable,         // no route, or the endpoint cannot be dialled by this transport
    tls,                 // the TLS handshake failed
    addressInUse,        // a listener could not bind its port
    invalidCredentials,  // the TLS identity could not be loaded
    receiveOutstanding,  // a second receive while one is pending
    notConnected,        // a send or receive on a connection that is not (or no longer) open
    other,
  };
  Kind kind = Kind::other;
  std::string description;

  std::string text() const { return description.empty() ? kindName(kind) : description; }

  static std::string kindName(Kind kind) {
    switch (kind) {
      case Kind::cancelled:
        return "cancelled";
      case Kind::refused:
        return "connection refused";
      case Kind::reset:
        return "connection reset";
      case Kind::timedOut:
        return "timed out";
      case Kind::unreachable:
        return "unreachable";
      case Kind::tls:
        return "TLS handshake failed";
      case Kind::addressInUse:
        return "address in use";
      case Kind::invalidCredentials:
        return "invalid TLS credentials";
      case Kind::receiveOutstanding:
        return "a receive is already outstanding";
      case Kind::notConnected:
        return "not connected";
      case Kind::other:
        return "network error";
    }
    return "network error";
  }

  friend bool operator==(const NetworkError&, const NetworkError&) = default;
};

// A connection's stage. `waiting` and `failed` carry the error that put it there.
struct ConnectionState {
  enum class Stage { setup, preparing, waiting, ready, failed, cancelled };
  Stage stage = Stage::setup;
  std::optional<NetworkError> error;

  static std::string stageName(Stage stage) {
    switch (stage) {
      case Stage::setup:
        return "setup";
      case Stage::preparing:
        return "preparing";
      case Stage::waiting:
        return "waiting";
      case Stage::ready:
        return "ready";
      case Stage::failed:
        return "failed";
      case Stage::cancelled:
        return "cancelled";
    }
    return "setup";
  }
  // "ready", "failed(connection reset)".
  std::string text() const {
    return error ? stageName(stage) + "(" + error->text() + ")" : stageName(stage);
  }
  bool isFinal() const { return stage == Stage::failed || stage == Stage::cancelled; }
};

// One TLS connection to a peer. Created idle (setup); the owner installs its handlers and
// calls start(). Every handler and completion runs later on the event loop, never inside the
// call that caused it. Connections are told apart by object identity.
class Connection {
 public:
  using StateHandler = std::function<void(const ConnectionState&)>;
  // `data` may be empty. `isComplete`: the peer closed its side, nothing more will arrive.
  using ReceiveCompletion = std::function<void(const Bytes& data, bool isComplete,
                                               const std::optional<NetworkError>& error)>;
  using SendCompletion = std::function<void(const std::optional<NetworkError>& error)>;

  static constexpr std::size_t maxReceiveLength = 65536;

  virtual ~Connection() = default;

  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void start() = 0;
  virtual ConnectionState state() const = 0;

  // At most one receive may be outstanding; a second one completes at once with
  // `receiveOutstanding` and leaves the first in place. The completion runs when at least
  // `minimum` bytes (at most `maximum`) are there, when the peer has closed, or on an error;
  // cancelling completes it with `cancelled`.
  virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion done) = 0;
  // Bytes go out in call order; sends made before ready wait for it. The completion reports
  // that the bytes were handed to the transport, or why not.
  virtual void send(Bytes bytes, SendCompletion done) = 0;
  // Closes the connection; the state handler then sees `cancelled` and nothing after it.
  virtual void cancel() = 0;

  // The peer's leaf certificate as it presented it in the handshake; absent before ready.
  virtual std::optional<Bytes> peerLeafCertificateDer() const = 0;
  // The local address (and port) the connection uses, once it has one; the engine names the
  // arrival interface from it.
  virtual Endpoint localEndpoint() const = 0;
  virtual Endpoint remoteEndpoint() const = 0;
};

// A listening socket that hands over each accepted connection, not yet started.
class Listener {
 public:
  enum class Stage { setup, ready, failed, cancelled };
  struct State {
    Stage stage = Stage::setup;
    std::optional<std::uint16_t> port;  // with ready
    std::optional<NetworkError> error;  // with failed

    // "ready", "failed(address in use)".
    std::string text() const {
      std::string name = stage == Stage::setup    ? "setup"
                         : stage == Stage::ready  ? "ready"
                         : stage == Stage::failed ? "failed"
                                                  : "cancelled";
      return error ? name + "(" + error->text() + ")" : name;
    }
  };
  using StateHandler = std::function<void(const State&)>;
  using NewConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

  virtual ~Listener() = default;

  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
  virtual void start() = 0;
  virtual void cancel() = 0;
  // The bound port once ready.
  virtual std::optional<std::uint16_t> port() const = 0;
};

// What `Network::listen` gives: a listener, or why none could be made.
struct ListenResult {
  std::shared_ptr<Listener> listener;
  std::optional<NetworkError> error;
};

// The mutual-TLS transport: every connection presents `credentials` and demands the peer's
// certificate, accepting any; trust is decided later from that certificate.
class Network {
 public:
  virtual ~Network() = default;

  // A listener on `port`, or on a port the system picks when it is 0.
  virtual ListenResult listen(const TlsCredentials& credentials, std::uint16_t port = 0) = 0;
  virtual std::shared_ptr<Connection> connect(const Endpoint& endpoint,
                                              const TlsCredentials& credentials) = 0;
};

}  // namespace lumivane
