#include "platform/qt/QtNetwork.hpp"

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>

#include "core/trust/OpenSsl.hpp"

namespace lumivane::qt {

namespace {

using Stage = ConnectionState::Stage;
using Kind = NetworkError::Kind;

NetworkError error(Kind kind, std::string description = {}) {
  return NetworkError{kind, std::move(description)};
}

QByteArray toQByteArray(const Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// Only errors about the certificate's chain of trust are waived: the handshake accepts any
// peer, and the pin and passphrase decide afterwards whether it is trusted. Everything else
// (a broken signature, a missing certificate, a wrong purpose) still fails the handshake.
bool isChainOfTrustError(QSslError::SslError e) {
  switch (e) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
    case QSslError::CertificateNotYetValid:
    case QSslError::CertificateExpired:
      return true;
    default:
      return false;
  }
}

std::optional<QSslConfiguration> tlsConfiguration(const TlsCredentials& credentials) {
  if (credentials.certificateDer.empty() || credentials.privateKeyDer.empty()) return std::nullopt;
  QSslCertificate certificate(toQByteArray(credentials.certificateDer), QSsl::Der);
  if (certificate.isNull()) return std::nullopt;
  // Handed to Qt as OpenSSL's own key object, decoded once here: a key given as bytes is
  // decoded again for every socket, about a millisecond each under OpenSSL 3, on the loop.
  const unsigned char* p = credentials.privateKeyDer.data();
  EVP_PKEY* decoded =
      d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(credentials.privateKeyDer.size()));
  if (decoded == nullptr) {
    OpenSsl::takeError();
    return std::nullopt;
  }
  QSslKey key(static_cast<Qt::HANDLE>(decoded), QSsl::PrivateKey);  // owns it from here
  if (key.isNull()) return std::nullopt;

  QSslConfiguration config;
  config.setProtocol(QSsl::TlsV1_2OrLater);
  config.setLocalCertificate(certificate);
  config.setPrivateKey(key);
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  config.setMissingCertificateIsFatal(true);
  // No trust store: nothing is trusted by chain, and none is loaded from disk.
  config.setCaCertificates({});
  return config;
}

Endpoint endpointOf(const QHostAddress& address, quint16 port) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);  // also unwraps ::ffff:a.b.c.d
  if (isV4) return Endpoint::hostPort(QHostAddress(v4).toString().toStdString(), port);
  QHostAddress bare(address);
  const QString scope = address.scopeId();
  bare.setScopeId({});
  return Endpoint::hostPort(bare.toString().toStdString(), port, scope.toStdString());
}

std::optional<Endpoint> endpointOfDescriptor(int fd, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  if ((peer ? ::getpeername(fd, address, &length) : ::getsockname(fd, address, &length)) != 0)
    return std::nullopt;
  if (storage.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    return endpointOf(QHostAddress(address), ntohs(v4->sin_port));
  }
  if (storage.ss_family != AF_INET6) return std::nullopt;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  Endpoint e = endpointOf(QHostAddress(address), ntohs(v6->sin6_port));
  // QHostAddress drops the scope of a sockaddr; the interface index is what names it.
  char name[IF_NAMESIZE];
  if (e.interfaceName.empty() && v6->sin6_scope_id != 0 &&
      ::if_indextoname(v6->sin6_scope_id, name))
    e.interfaceName = name;
  return e;
}

NetworkError socketError(QAbstractSocket::SocketError e, const QString& text) {
  Kind kind = Kind::other;
  switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
      kind = Kind::refused;
      break;
    case QAbstractSocket::RemoteHostClosedError:
      kind = Kind::reset;
      break;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
      kind = Kind::unreachable;
      break;
    case QAbstractSocket::SocketTimeoutError:
      kind = Kind::timedOut;
      break;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
      kind = Kind::tls;
      break;
    case QAbstractSocket::AddressInUseError:
      kind = Kind::addressInUse;
      break;
    default:
      break;
  }
  return error(kind, text.toStdString());
}

// Lets a socket go without ever destroying it inside one of its own signals. A graceful close
// sends the TLS close alert and the FIN once the queued bytes are out; a peer that does not
// take them loses the socket after a short grace.
void retire(QSslSocket* socket, bool graceful) {
  if (!socket) return;
  QObject::disconnect(socket, nullptr, nullptr, nullptr);
  // Parented to the application so the object stays reachable until its deferred deletion;
  // a socket of another thread (a second network on its own loop) cannot be, and keeps its own.
  if (auto* app = QCoreApplication::instance(); app && app->thread() == socket->thread())
    socket->setParent(app);
  if (graceful && socket->state() == QAbstractSocket::ConnectedState) {
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(3000, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState) return;
  } else {
    socket->abort();
  }
  socket->deleteLater();
}

std::atomic<long> liveConnections{0};

class QtConnection final : public Connection, public std::enable_shared_from_this<QtConnection> {
 public:
  // Dialled.
  QtConnection(EventLoop& loop, QtNetwork::Options options, QSslConfiguration config,
               Endpoint target)
      : loop_(loop),
        options_(options),
        config_(std::move(config)),
        target_(std::move(target)),
        remote_(target_) {
    ++liveConnections;
  }
  // Accepted: the kernel's socket, tuned, its handshake not begun.
  QtConnection(EventLoop& loop, QtNetwork::Options options, QSslConfiguration config,
               int descriptor)
      : loop_(loop),
        options_(options),
        config_(std::move(config)),
        incoming_(true),
        descriptor_(descriptor) {
    local_ = endpointOfDescriptor(descriptor, false).value_or(Endpoint{});
    remote_ = endpointOfDescriptor(descriptor, true).value_or(Endpoint{});
    ++liveConnections;
  }
  ~QtConnection() override {
    readyDeadline_.cancel();
    retire(socket_, stage_ == Stage::ready);
    if (descriptor_ >= 0) ::close(descriptor_);
    --liveConnections;
  }

  // Runs once the object is owned by a shared_ptr: the ready deadline of an accepted
  // connection counts from the accept.
  void armReadyDeadline() {
    readyDeadline_ = loop_.after(options_.readyDeadlineSeconds, [weak = weak_from_this()] {
      if (auto self = weak.lock(); self && self->stage_ != Stage::ready)
        self->fail(error(Kind::timedOut, "not ready within the deadline"));
    });
  }

  void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
  ConnectionState state() const override { return {stage_, stateError_}; }
  std::optional<Bytes> peerLeafCertificateDer() const override { return peerCertificate_; }
  Endpoint localEndpoint() const override { return local_; }
  Endpoint remoteEndpoint() const override { return remote_; }
  bool isHandshaking() const { return stage_ != Stage::ready && !isFinal(); }
  // Makes room for a newer connection while this one is still inside its handshake.
  void dropFromHandshake() {
    fail(error(Kind::other, "dropped inside the TLS handshake: more than " +
                                std::to_string(options_.maxHandshaking) +
                                " connections were in it"));
  }
  long long descriptor() const {
    return socket_ ? static_cast<long long>(socket_->socketDescriptor()) : descriptor_;
  }

  void start() override {
    if (started_ || isFinal()) return;
    started_ = true;
    report({Stage::preparing, std::nullopt});
    if (!incoming_ && target_.isService()) {
      fail(error(Kind::unreachable, "a service endpoint must be resolved before dialling"));
      return;
    }
    socket_ = new QSslSocket();
    socket_->setSslConfiguration(config_);
    socket_->setReadBufferSize(static_cast<qint64>(options_.receiveBufferBytes));
    wire();
    if (incoming_) {
      const int fd = std::exchange(descriptor_, -1);
      if (!socket_->setSocketDescriptor(fd)) {
        ::close(fd);
        fail(socketError(socket_->error(), socket_->errorString()));
        return;
      }
      socket_->startServerEncryption();
    } else {
      QString host = QString::fromStdString(target_.host);
      if (!target_.interfaceName.empty())
        host += "%" + QString::fromStdString(target_.interfaceName);
      socket_->connectToHostEncrypted(host, target_.port, QString::fromStdString(target_.host));
    }
  }

  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion done) override {
    if (pending_) {
      post([done = std::move(done)](QtConnection&) {
        done({}, false, error(Kind::receiveOutstanding));
      });
      return;
    }
    maximum = std::clamp<std::size_t>(maximum, 1, maxReceiveLength);
    minimum = std::clamp<std::size_t>(minimum, 1, maximum);
    pending_ = PendingReceive{minimum, maximum, std::move(done)};
    deliver();
  }

  void send(Bytes bytes, SendCompletion done) override {
    if (isFinal() || (stage_ == Stage::ready && !socket_)) {
      post([done = std::move(done), why = closeReason_](QtConnection&) {
        if (done) done(why);
      });
      return;
    }
    if (queuedBytes() + bytes.size() > options_.sendQueueBytes) {
      failForSlowReader(std::move(done));
      return;
    }
    if (stage_ != Stage::ready) {
      waitingBytes_ += bytes.size();
      waiting_.push_back({std::move(bytes), std::move(done)});
      return;
    }
    write(std::move(bytes), std::move(done));
  }

  void cancel() override {
    if (isFinal()) return;
    retire(std::exchange(socket_, nullptr), stage_ == Stage::ready);
    finish({Stage::cancelled, error(Kind::cancelled)});
  }

 private:
  struct PendingReceive {
    std::size_t minimum;
    std::size_t maximum;
    ReceiveCompletion done;
  };
  struct PendingSend {
    Bytes bytes;
    SendCompletion done;
  };

  bool isFinal() const { return stage_ == Stage::failed || stage_ == Stage::cancelled; }

  void post(std::function<void(QtConnection&)> fn) {
    loop_.post([weak = weak_from_this(), fn = std::move(fn)] {
      if (auto self = weak.lock()) fn(*self);
    });
  }
  void report(ConnectionState state) {
    stage_ = state.stage;
    stateError_ = state.error;
    post([state](QtConnection& self) {
      if (auto handler = self.handler_) handler(state);
    });
  }

  void wire() {
    QSslSocket* s = socket_;
    // Each slot finds this object through a weak handle: the socket may outlive it briefly.
    auto weak = weak_from_this();
    auto with = [weak](auto fn) {
      return [weak, fn](auto&&... args) {
        if (auto self = weak.lock()) fn(*self, args...);
      };
    };
    QObject::connect(s, &QAbstractSocket::connected, s,
                     with([](QtConnection& self) { self.onTcpOpen(); }));
    QObject::connect(
        s, &QSslSocket::sslErrors, s,
        with([](QtConnection& self, const QList<QSslError>& errors) { self.onSslErrors(errors); }));
    QObject::connect(s, &QSslSocket::encrypted, s,
                     with([](QtConnection& self) { self.onEncrypted(); }));
    QObject::connect(s, &QIODevice::readyRead, s,
                     with([](QtConnection& self) { self.onReadable(); }));
    QObject::connect(
        s, &QAbstractSocket::errorOccurred, s,
        with([](QtConnection& self, QAbstractSocket::SocketError e) { self.onError(e); }));
    QObject::connect(s, &QAbstractSocket::disconnected, s,
                     with([](QtConnection& self) { self.onPeerClosed(); }));
  }

  void onTcpOpen() {
    if (auto problem = applyTcpTuning(static_cast<int>(socket_->socketDescriptor()))) {
      fail(error(Kind::other, *problem));
      return;
    }
    const int fd = static_cast<int>(socket_->socketDescriptor());
    local_ = endpointOfDescriptor(fd, false).value_or(local_);
    remote_ = endpointOfDescriptor(fd, true).value_or(remote_);
    armReadyDeadline();
  }

  void onSslErrors(const QList<QSslError>& errors) {
    const bool onlyTrust = std::all_of(errors.begin(), errors.end(), [](const QSslError& e) {
      return isChainOfTrustError(e.error());
    });
    // Waive exactly these errors; any other makes the handshake fail.
    if (onlyTrust) socket_->ignoreSslErrors(errors);
  }

  void onEncrypted() {
    if (isFinal()) return;
    readyDeadline_.cancel();
    const QSslCertificate peer = socket_->peerCertificate();
    if (!peer.isNull()) {
      const QByteArray der = peer.toDer();
      peerCertificate_ = Bytes(der.begin(), der.end());
    }
    report({Stage::ready, std::nullopt});
    auto waiting = std::move(waiting_);
    waiting_.clear();
    waitingBytes_ = 0;
    for (auto& s : waiting)
      write(std::move(s.bytes), std::move(s.done));
    onReadable();
  }

  // What arrived stays in the socket's bounded buffer until a receive asks for it.
  void onReadable() { deliver(); }

  void onError(QAbstractSocket::SocketError e) {
    if (isFinal()) return;
    if (e == QAbstractSocket::RemoteHostClosedError && stage_ == Stage::ready) {
      onPeerClosed();
      return;
    }
    fail(socketError(e, socket_->errorString()));
  }

  void onPeerClosed() {
    if (isFinal()) return;
    if (stage_ != Stage::ready) {
      fail(error(Kind::reset, "closed by the peer during the handshake"));
      return;
    }
    // Whatever the peer sent before closing is still delivered, then the end of the stream.
    peerClosed_ = true;
    deliver();
  }

  void write(Bytes bytes, SendCompletion done) {
    const qint64 written = socket_->write(toQByteArray(bytes));
    std::optional<NetworkError> why;
    if (written != static_cast<qint64>(bytes.size()))
      why = socketError(socket_->error(), socket_->errorString());
    post([done = std::move(done), why](QtConnection&) {
      if (done) done(why);
    });
  }

  // Bytes queued for the peer and not yet on the wire, before and after encryption.
  std::size_t queuedBytes() const {
    if (!socket_) return waitingBytes_;
    return waitingBytes_ + static_cast<std::size_t>(socket_->bytesToWrite()) +
           static_cast<std::size_t>(socket_->encryptedBytesToWrite());
  }

  void failForSlowReader(SendCompletion done) {
    fail(error(Kind::other, "the peer does not read: more than " +
                                std::to_string(options_.sendQueueBytes) +
                                " bytes wait to go out to it; closing the connection"));
    post([done = std::move(done), why = closeReason_](QtConnection&) {
      if (done) done(why);
    });
  }

  // Moves from the socket only what the outstanding receive can take, so what the peer sends
  // beyond it waits in the socket's bounded buffer and then in the kernel.
  void pull() {
    if (!socket_ || stage_ != Stage::ready) return;
    const std::size_t held = inbound_.size() - head_;
    if (held >= pending_->maximum) return;
    if (head_ > 0) {
      inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    const std::size_t room = pending_->maximum - held;
    inbound_.resize(held + room);
    const qint64 n =
        socket_->read(reinterpret_cast<char*>(inbound_.data() + held), static_cast<qint64>(room));
    inbound_.resize(held + static_cast<std::size_t>(std::max<qint64>(n, 0)));
  }

  void deliver() {
    if (!pending_) return;
    pull();
    const std::size_t held = inbound_.size() - head_;
    const bool drained = !socket_ || socket_->bytesAvailable() <= 0;
    if (held > 0 && (held >= pending_->minimum || (peerClosed_ && drained))) {
      // Taken from the front by moving an offset; the buffer never holds more than one
      // receive's maximum.
      const std::size_t n = std::min(held, pending_->maximum);
      const auto from = inbound_.begin() + static_cast<std::ptrdiff_t>(head_);
      Bytes data(from, from + static_cast<std::ptrdiff_t>(n));
      head_ += n;
      if (head_ == inbound_.size()) {
        inbound_.clear();
        head_ = 0;
      }
      completeReceive(std::move(data), peerClosed_ && drained && inbound_.empty(), std::nullopt);
    } else if (isFinal()) {
      completeReceive({}, false, closeReason_);
    } else if (peerClosed_ && drained) {
      completeReceive({}, true, std::nullopt);
    }
  }

  void completeReceive(Bytes data, bool isComplete, std::optional<NetworkError> why) {
    auto done = std::move(pending_->done);
    pending_.reset();
    post([done = std::move(done), data = std::move(data), isComplete, why](QtConnection&) {
      done(data, isComplete, why);
    });
  }

  void fail(NetworkError why) {
    if (isFinal()) return;
    retire(std::exchange(socket_, nullptr), false);
    finish({Stage::failed, std::move(why)});
  }

  void finish(ConnectionState final) {
    readyDeadline_.cancel();
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
    const NetworkError why = *final.error;
    closeReason_ = why;
    if (final.stage == Stage::cancelled) final.error.reset();
    if (pending_) completeReceive({}, false, why);
    for (auto& s : waiting_)
      post([done = std::move(s.done), why](QtConnection&) {
        if (done) done(why);
      });
    waiting_.clear();
    waitingBytes_ = 0;
    report(final);
  }

  EventLoop& loop_;
  QtNetwork::Options options_;
  QSslConfiguration config_;
  Endpoint target_;
  bool incoming_ = false;
  int descriptor_ = -1;  // an accepted socket until start() hands it to Qt
  QSslSocket* socket_ = nullptr;
  Endpoint local_;
  Endpoint remote_;
  Stage stage_ = Stage::setup;
  std::optional<NetworkError> stateError_;
  NetworkError closeReason_{Kind::notConnected, {}};
  bool started_ = false;
  bool peerClosed_ = false;
  std::optional<Bytes> peerCertificate_;
  Bytes inbound_;
  std::size_t head_ = 0;  // where the bytes not yet delivered begin in inbound_
  std::optional<PendingReceive> pending_;
  std::deque<PendingSend> waiting_;
  std::size_t waitingBytes_ = 0;
  Timer readyDeadline_;
  StateHandler handler_;
};

class QtListener;

// Takes each accepted socket itself: the socket options must be set before the handshake,
// the ready deadline counts from the accept, and the connection is handed on unstarted.
class TlsServer final : public QSslServer {
 public:
  explicit TlsServer(QtListener& owner) : owner_(owner) {}

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  QtListener& owner_;
};

class QtListener final : public Listener, public std::enable_shared_from_this<QtListener> {
 public:
  QtListener(EventLoop& loop, QtNetwork::Options options, QSslConfiguration config,
             std::uint16_t port)
      : loop_(loop),
        options_(options),
        config_(std::move(config)),
        requestedPort_(port),
        server_(std::make_unique<TlsServer>(*this)) {
    server_->setSslConfiguration(config_);
    // Qt stops accepting for good after an accept error such as running out of descriptors;
    // report it so the owner can make a new listener.
    QObject::connect(server_.get(), &QTcpServer::acceptError, server_.get(),
                     [this](QAbstractSocket::SocketError e) {
                       if (stage_ != Stage::ready) return;
                       const NetworkError why = socketError(e, server_->errorString());
                       server_->close();
                       report({Stage::failed, std::nullopt, why});
                     });
  }

  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void setNewConnectionHandler(NewConnectionHandler handler) override {
    connectionHandler_ = std::move(handler);
  }
  void start() override {
    if (stage_ != Stage::setup) return;
    if (!server_->listen(QHostAddress::Any, requestedPort_)) {
      report({Stage::failed, std::nullopt,
              socketError(server_->serverError(), server_->errorString())});
      return;
    }
    port_ = server_->serverPort();
    report({Stage::ready, port_, std::nullopt});
  }
  void cancel() override {
    if (stage_ == Stage::cancelled || stage_ == Stage::failed) return;
    server_->close();
    report({Stage::cancelled, std::nullopt, std::nullopt});
  }
  std::optional<std::uint16_t> port() const override { return port_; }

  void accept(qintptr descriptor) {
    const int fd = static_cast<int>(descriptor);
    if (stage_ != Stage::ready || applyTcpTuning(fd)) {
      ::close(fd);
      return;
    }
    auto connection = std::make_shared<QtConnection>(loop_, options_, config_, fd);
    connection->armReadyDeadline();
    makeRoomInHandshake();
    handshaking_.push_back(connection);
    loop_.post([weak = weak_from_this(), connection] {
      auto self = weak.lock();
      if (self && self->stage_ == Stage::ready && self->connectionHandler_) {
        auto handler = self->connectionHandler_;
        handler(connection);
      }
    });
  }

 private:
  void makeRoomInHandshake() {
    std::erase_if(handshaking_, [](const std::weak_ptr<QtConnection>& weak) {
      auto c = weak.lock();
      return !c || !c->isHandshaking();
    });
    while (!handshaking_.empty() && handshaking_.size() >= options_.maxHandshaking) {
      auto oldest = handshaking_.front().lock();
      handshaking_.pop_front();
      if (oldest) oldest->dropFromHandshake();
    }
  }

  void report(State state) {
    stage_ = state.stage;
    loop_.post([weak = weak_from_this(), state] {
      auto self = weak.lock();
      if (self && self->stateHandler_) {
        auto handler = self->stateHandler_;
        handler(state);
      }
    });
  }

  EventLoop& loop_;
  QtNetwork::Options options_;
  QSslConfiguration config_;
  std::uint16_t requestedPort_;
  std::unique_ptr<TlsServer> server_;
  std::optional<std::uint16_t> port_;
  Stage stage_ = Stage::setup;
  StateHandler stateHandler_;
  NewConnectionHandler connectionHandler_;
  // Accepted connections that may still be inside their handshake, oldest first.
  std::deque<std::weak_ptr<QtConnection>> handshaking_;
};

void TlsServer::incomingConnection(qintptr descriptor) {
  owner_.accept(descriptor);
}

}  // namespace

std::optional<std::string> applyTcpTuning(int fd) {
  const int on = 1;
  const int idle = TcpTuning::keepAliveIdleSeconds;
  const int interval = TcpTuning::keepAliveIntervalSeconds;
  const int count = TcpTuning::keepAliveProbeCount;
  const unsigned timeout = TcpTuning::userTimeoutMilliseconds;
  struct Option {
    int level;
    int name;
    const void* value;
    socklen_t size;
    const char* label;
  } options[] = {
      {SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on, "SO_KEEPALIVE"},
      {IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle, "TCP_KEEPIDLE"},
      {IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval, "TCP_KEEPINTVL"},
      {IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count, "TCP_KEEPCNT"},
      {IPPROTO_TCP, TCP_NODELAY, &on, sizeof on, "TCP_NODELAY"},
      {IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout, "TCP_USER_TIMEOUT"},
  };
  for (const auto& o : options)
    if (::setsockopt(fd, o.level, o.name, o.value, o.size) != 0)
      return std::string(o.label) + ": " + std::strerror(errno);
  return std::nullopt;
}

QtNetwork::QtNetwork(EventLoop& loop, Options options) : loop_(loop), options_(options) {}

ListenResult QtNetwork::listen(const TlsCredentials& credentials, std::uint16_t port) {
  auto config = tlsConfiguration(credentials);
  if (!config) return {nullptr, error(Kind::invalidCredentials)};
  return {std::make_shared<QtListener>(loop_, options_, *config, port), std::nullopt};
}

std::shared_ptr<Connection> QtNetwork::connect(const Endpoint& endpoint,
                                               const TlsCredentials& credentials) {
  // Without usable credentials the handshake goes ahead without a certificate, and the
  // accepting side refuses it.
  QSslConfiguration config = tlsConfiguration(credentials).value_or(QSslConfiguration());
  if (config.localCertificate().isNull()) {
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setCaCertificates({});
  }
  return std::make_shared<QtConnection>(loop_, options_, config, endpoint);
}

long QtNetwork::liveConnectionsForTest() {
  return liveConnections.load();
}

long long QtNetwork::socketDescriptorForTest(const Connection& connection) {
  auto* c = dynamic_cast<const QtConnection*>(&connection);
  return c ? c->descriptor() : -1;
}

}  // namespace lumivane::qt
