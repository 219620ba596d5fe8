#include "platform/qt/QtNetwork.hpp"

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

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

std::atomic<long> liveConnections{0};

// What the owner's half reads of its link without waiting for the transport thread. Both
// halves hold it, so the connection counts as live until both are gone.
struct LinkGauges {
  LinkGauges() { ++liveConnections; }
  ~LinkGauges() { --liveConnections; }
  LinkGauges(const LinkGauges&) = delete;
  LinkGauges& operator=(const LinkGauges&) = delete;

  // Bytes the owner has sent and the link has not taken yet.
  std::atomic<std::size_t> inTransit{0};
  // Bytes the link holds for the peer and has not put on the wire, as it last counted them.
  std::atomic<std::size_t> queued{0};
  std::atomic<long long> descriptor{-1};
};
using SharedGauges = std::shared_ptr<LinkGauges>;

const char* const kShutDown = "the network adapter was shut down";

NetworkError slowReader(const QtNetwork::Options& options) {
  return error(Kind::other, "the peer does not read: more than " +
                                std::to_string(options.sendQueueBytes) +
                                " bytes wait to go out to it; closing the connection");
}

class TlsLink;
class ListeningServer;
class QtConnection;
class QtListener;

}  // namespace

// The adapter's own thread and everything on it: one Qt event loop that runs every socket's
// handshake, reads and writes, and the registry of the socket objects by id. The owner's
// objects reach a socket object only by posting a call with its id, so neither thread ever
// holds a pointer into the other's objects.
class TransportThread : public std::enable_shared_from_this<TransportThread> {
 public:
  // Made on the loop's thread: ready sockets are handed over to it.
  TransportThread(EventLoop& loop, QtNetwork::Options options)
      : loop_(loop), options_(options), ownerThread_(QThread::currentThread()) {}
  ~TransportThread();
  TransportThread(const TransportThread&) = delete;
  TransportThread& operator=(const TransportThread&) = delete;

  // Where every event for the owner goes. Safe from any thread.
  EventLoop& loop() const { return loop_; }
  const QtNetwork::Options& options() const { return options_; }
  std::uint64_t newId() { return ++lastId_; }

  // Starts the thread the first time. The owner's thread.
  void start();
  // Returns once the thread has run everything posted before the call. For tests; safe from
  // any thread but the transport thread.
  void catchUp();
  // Runs fn on the transport thread after everything posted before it. After stop() it is
  // dropped and the answer is false. Safe from any thread.
  bool post(std::function<void()> fn);
  // Fails every connection and listener still open, ends the thread and waits for it. The
  // owner's thread.
  void stop();

  // Once its handshake is over, a connection's socket moves to the owner's thread: a message
  // then goes from the engine to the wire, and from the wire to the engine, without waiting
  // for another thread to wake up. Handshakes, the costly part, stay here.
  // The transport thread: moves link `id` to the owner's thread and hands it to its owner
  // (nothing when it cannot go: not ready, or already ended).
  void handOver(std::uint64_t id);
  // The owner's thread: a link that has arrived there, so that stop() ends it too.
  void adopted(const std::shared_ptr<TlsLink>& link);

  // The owner's thread. Decoded once per identity: the key and certificate are not decoded
  // again for every socket.
  std::optional<QSslConfiguration> configuration(const TlsCredentials& credentials);
  QSslConfiguration dialConfiguration(const TlsCredentials& credentials);

  // The transport thread only.
  QObject* context() const { return context_; }
  TlsLink* link(std::uint64_t id);
  void addLink(std::uint64_t id, std::unique_ptr<TlsLink> link);
  void removeLink(std::uint64_t id);
  ListeningServer* server(std::uint64_t id);
  void addServer(std::uint64_t id, std::unique_ptr<ListeningServer> server);
  void removeServer(std::uint64_t id);

 private:
  class Thread final : public QThread {
   public:
    explicit Thread(TransportThread& owner) : owner_(owner) {}

   protected:
    void run() override {
      exec();
      owner_.afterLoop();
    }

   private:
    TransportThread& owner_;
  };

  void tearDown();
  void afterLoop();

  EventLoop& loop_;
  const QtNetwork::Options options_;
  QThread* const ownerThread_;
  // The owner's thread: the parent of the sockets handed over, so that those still saying
  // goodbye go with the adapter; and the links there, ended by stop().
  std::unique_ptr<QObject> ownerContext_;
  std::vector<std::weak_ptr<TlsLink>> adopted_;
  bool stopped_ = false;  // the owner's thread
  std::atomic<std::uint64_t> lastId_{0};
  Thread thread_{*this};

  std::mutex mutex_;
  bool accepting_ = false;  // posts reach the thread: started and not stopped
  bool started_ = false;
  // Made on the owner's thread, moved to the transport thread, deleted there when its loop
  // ends; every socket is its child.
  QObject* context_ = nullptr;

  struct CachedConfiguration {
    TlsCredentials credentials;
    std::optional<QSslConfiguration> configuration;
  };
  std::deque<CachedConfiguration> configurations_;
  std::optional<QSslConfiguration> anonymous_;

  std::unordered_map<std::uint64_t, std::unique_ptr<TlsLink>> links_;
  std::unordered_map<std::uint64_t, std::unique_ptr<ListeningServer>> servers_;
};

namespace {

// Lets a socket go without ever destroying it inside one of its own signals. A graceful close
// sends the TLS close alert and the FIN once the queued bytes are out; a peer that does not
// take them loses the socket after a short grace. The socket stays a child of the transport
// thread's context, so whatever still lingers goes with the thread.
void retire(QSslSocket* socket, bool graceful) {
  if (!socket) return;
  QObject::disconnect(socket, nullptr, nullptr, nullptr);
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

// The owner's half of a connection, on the loop's thread. It keeps a copy of what the owner
// may ask at any moment (stage, certificate, endpoints), updated by the events the link posts,
// so that no call ever waits for the transport thread. A cancel is final here at once: what
// the link reports after it is dropped.
class QtConnection final : public Connection, public std::enable_shared_from_this<QtConnection> {
 public:
  QtConnection(std::shared_ptr<TransportThread> transport, SharedGauges gauges, std::uint64_t id,
               Endpoint local, Endpoint remote)
      : transport_(std::move(transport)),
        gauges_(std::move(gauges)),
        id_(id),
        local_(std::move(local)),
        remote_(std::move(remote)) {}
  // Dropped without a cancel: the link closes its socket all the same.
  ~QtConnection() override;

  void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
  ConnectionState state() const override { return {stage_, stateError_}; }
  std::optional<Bytes> peerLeafCertificateDer() const override { return peerCertificate_; }
  Endpoint localEndpoint() const override { return local_; }
  Endpoint remoteEndpoint() const override { return remote_; }
  long long descriptor() const { return gauges_->descriptor.load(); }

  void start() override;
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion done) override;
  void send(Bytes bytes, SendCompletion done) override;
  void cancel() override;

  // What the link reports, on the loop's thread.
  void linkEndpoints(Endpoint local, Endpoint remote);
  void linkState(const ConnectionState& state, std::optional<Bytes> peerCertificate);
  void linkReceived(const Bytes& data, bool isComplete, const std::optional<NetworkError>& why);
  void linkSent(std::uint64_t sequence, const std::optional<NetworkError>& why);
  // The link's answer to the hand-over: the link itself, now on this thread, or nothing when
  // it stays on the transport thread.
  void adopt(std::shared_ptr<TlsLink> link);

 private:
  // Where calls on the link go: posted to the transport thread; held here in order while the
  // link is on its way; or made directly once it is on this thread.
  enum class Route { posted, awaiting, direct };

  struct Outgoing {
    SendCompletion done;
    // Handed to the link while it was ready: a cancel lets these bytes still go out.
    bool whileReady = false;
  };

  bool isFinal() const { return stage_ == Stage::failed || stage_ == Stage::cancelled; }
  void postHere(std::function<void(QtConnection&)> fn) {
    transport_->loop().post([weak = weak_from_this(), fn = std::move(fn)] {
      if (auto self = weak.lock()) fn(*self);
    });
  }
  // A link is there for every owner's half until that half is gone: it is registered by a
  // call posted before any of the owner's. Once the adapter has stopped, nothing arrives; the
  // link's last report (failed) then ends what waits here.
  void toLink(std::function<void(TlsLink&)> fn);
  // Ends the connection from this side: final at once here, and what the link still reports
  // is dropped.
  void end(ConnectionState final, bool graceful);
  void deliverState(const ConnectionState& state) {
    if (finalDelivered_) return;
    if (state.isFinal()) finalDelivered_ = true;
    if (auto handler = handler_) handler(state);
  }

  std::shared_ptr<TransportThread> transport_;
  SharedGauges gauges_;
  const std::uint64_t id_;
  Endpoint local_;
  Endpoint remote_;
  Stage stage_ = Stage::setup;
  std::optional<NetworkError> stateError_;
  NetworkError closeReason_{Kind::notConnected, {}};
  std::optional<Bytes> peerCertificate_;
  bool started_ = false;
  bool linkIgnored_ = false;     // ended on this side: what the link reports is dropped
  bool finalDelivered_ = false;  // the handler has seen failed or cancelled
  StateHandler handler_;
  std::optional<ReceiveCompletion> receiving_;
  std::map<std::uint64_t, Outgoing> sending_;  // by sequence; sends without a completion aren't
  std::uint64_t lastSequence_ = 0;
  Route route_ = Route::posted;
  std::vector<std::function<void(TlsLink&)>> awaiting_;
  std::shared_ptr<TlsLink> link_;  // once the link is on this thread
};

// The transport thread's half of a connection: the socket and everything done with it. It
// reads only what the owner's outstanding receive can take, so what a peer sends beyond that
// waits in the socket's bounded buffer and then in the kernel.
class TlsLink {
 public:
  // Dialled.
  TlsLink(TransportThread& transport, QSslConfiguration config, SharedGauges gauges,
          std::weak_ptr<QtConnection> owner, Endpoint target)
      : transport_(transport),
        config_(std::move(config)),
        gauges_(std::move(gauges)),
        owner_(std::move(owner)),
        target_(std::move(target)) {}
  // Accepted: the kernel's socket, tuned, its handshake not begun.
  TlsLink(TransportThread& transport, QSslConfiguration config, SharedGauges gauges,
          std::weak_ptr<QtConnection> owner, int descriptor)
      : transport_(transport),
        config_(std::move(config)),
        gauges_(std::move(gauges)),
        owner_(std::move(owner)),
        incoming_(true),
        descriptor_(descriptor) {}
  ~TlsLink() {
    readyDeadline_.reset();
    retire(std::exchange(socket_, nullptr), stage_ == Stage::ready);
    closeDescriptor();
  }
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  // The ready deadline of an accepted connection counts from the accept.
  void armReadyDeadline() {
    readyDeadline_ = std::make_unique<QTimer>();
    readyDeadline_->setSingleShot(true);
    readyDeadline_->setInterval(std::chrono::milliseconds(
        static_cast<long long>(std::round(transport_.options().readyDeadlineSeconds * 1000.0))));
    QObject::connect(readyDeadline_.get(), &QTimer::timeout, readyDeadline_.get(), [this] {
      if (stage_ != Stage::ready) fail(error(Kind::timedOut, "not ready within the deadline"));
    });
    readyDeadline_->start();
  }

  bool isHandshaking() const { return stage_ != Stage::ready && !isFinal(); }
  // Makes room for a newer connection while this one is still inside its handshake.
  void dropFromHandshake() {
    fail(error(Kind::other, "dropped inside the TLS handshake: more than " +
                                std::to_string(transport_.options().maxHandshaking) +
                                " connections were in it"));
  }
  // The adapter goes: the owner hears that its connection failed.
  void shutDown() { fail(error(Kind::other, kShutDown)); }

  // Ready, with its socket, and its owner still listening: it may move to the owner's thread.
  bool canLeave() const { return stage_ == Stage::ready && socket_ && !silent_; }
  // On the transport thread: the socket goes to `thread`, and from here on the link is used
  // only there.
  void leaveFor(QThread* thread) {
    socket_->setParent(nullptr);
    socket_->moveToThread(thread);
    adopted_ = true;
  }
  // On the owner's thread, once it has arrived.
  void arrive(QObject* parent) {
    if (socket_) socket_->setParent(parent);
  }
  const std::weak_ptr<QtConnection>& owner() const { return owner_; }
  // Inside one of its socket's signals: it must not be destroyed before that returns.
  bool busy() const { return signalDepth_ > 0; }
  // The owner's calls on its own thread. What they lead to is reported on a later turn, never
  // back into the call.
  void fromOwner(const std::function<void(TlsLink&)>& fn) {
    ++ownerCalls_;
    fn(*this);
    --ownerCalls_;
  }

  void start() {
    if (started_ || isFinal()) return;
    started_ = true;
    stage_ = Stage::preparing;  // the owner's half has reported it already
    if (!incoming_ && target_.isService()) {
      fail(error(Kind::unreachable, "a service endpoint must be resolved before dialling"));
      return;
    }
    socket_ = new QSslSocket(transport_.context());
    socket_->setSslConfiguration(config_);
    socket_->setReadBufferSize(static_cast<qint64>(transport_.options().receiveBufferBytes));
    wire();
    if (incoming_) {
      const int fd = std::exchange(descriptor_, -1);
      if (!socket_->setSocketDescriptor(fd)) {
        ::close(fd);
        gauges_->descriptor = -1;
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

  void receive(std::size_t minimum, std::size_t maximum) {
    pending_ = PendingReceive{minimum, maximum};
    deliver();
  }

  // `sequence` 0: nobody waits for the completion.
  void send(Bytes bytes, std::uint64_t sequence) {
    // Off the owner's count before onto this one's: for a moment the owner may count a message
    // too few, never one too many.
    gauges_->inTransit -= bytes.size();
    send_(std::move(bytes), sequence);
    publishQueued();
  }

  // The owner cancelled, and has told its own completions already: nothing more is reported.
  // A graceful end still lets what was sent go out.
  void cancel(bool graceful) {
    silent_ = true;
    if (isFinal()) return;
    retire(std::exchange(socket_, nullptr), graceful && stage_ == Stage::ready);
    readyDeadline_.reset();
    closeDescriptor();
    stage_ = Stage::cancelled;
    pending_.reset();
    waiting_.clear();
    waitingBytes_ = 0;
    publishQueued();
  }

 private:
  void send_(Bytes bytes, std::uint64_t sequence) {
    if (isFinal() || (stage_ == Stage::ready && !socket_)) {
      reportSent(sequence, closeReason_);
      return;
    }
    if (queuedBytes() + bytes.size() > transport_.options().sendQueueBytes) {
      failForSlowReader(sequence);
      return;
    }
    if (stage_ != Stage::ready) {
      waitingBytes_ += bytes.size();
      waiting_.push_back({std::move(bytes), sequence});
      return;
    }
    write(std::move(bytes), sequence);
  }

  void publishQueued() { gauges_->queued = queuedBytes(); }

  struct PendingReceive {
    std::size_t minimum;
    std::size_t maximum;
  };
  struct PendingSend {
    Bytes bytes;
    std::uint64_t sequence;
  };

  bool isFinal() const { return stage_ == Stage::failed || stage_ == Stage::cancelled; }

  void tellOwner(std::function<void(QtConnection&)> fn) {
    if (silent_) return;
    // On the owner's thread, what the socket's own event brought is told at once: the bytes of
    // an input event reach the engine on this turn. Never inside a call of the owner, and
    // never ahead of a report still on its way.
    if (adopted_ && signalDepth_ > 0 && ownerCalls_ == 0 && *reportsOnTheWay_ == 0) {
      if (auto self = owner_.lock()) fn(*self);
      return;
    }
    ++*reportsOnTheWay_;
    transport_.loop().post([owner = owner_, fn = std::move(fn), onTheWay = reportsOnTheWay_] {
      --*onTheWay;
      if (auto self = owner.lock()) fn(*self);
    });
  }
  void report(ConnectionState state, std::optional<Bytes> peerCertificate = std::nullopt) {
    stage_ = state.stage;
    tellOwner([state = std::move(state), peerCertificate = std::move(peerCertificate)](
                  QtConnection& owner) { owner.linkState(state, peerCertificate); });
  }
  void reportSent(std::uint64_t sequence, std::optional<NetworkError> why) {
    if (sequence == 0) return;
    tellOwner(
        [sequence, why = std::move(why)](QtConnection& owner) { owner.linkSent(sequence, why); });
  }

  void closeDescriptor() {
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
    if (!socket_) gauges_->descriptor = -1;
  }

  // Counts the socket's signals on the stack.
  struct InSignal {
    explicit InSignal(TlsLink& link) : link_(link) { ++link_.signalDepth_; }
    ~InSignal() { --link_.signalDepth_; }
    InSignal(const InSignal&) = delete;
    InSignal& operator=(const InSignal&) = delete;
    TlsLink& link_;
  };

  // The link outlives every connection made here: retire() cuts them before it goes.
  void wire() {
    QSslSocket* s = socket_;
    QObject::connect(s, &QAbstractSocket::connected, s, [this] {
      InSignal in(*this);
      onTcpOpen();
    });
    QObject::connect(s, &QSslSocket::sslErrors, s, [this](const QList<QSslError>& errors) {
      InSignal in(*this);
      onSslErrors(errors);
    });
    QObject::connect(s, &QSslSocket::encrypted, s, [this] {
      InSignal in(*this);
      onEncrypted();
    });
    QObject::connect(s, &QIODevice::readyRead, s, [this] {
      InSignal in(*this);
      deliver();
    });
    QObject::connect(s, &QAbstractSocket::errorOccurred, s, [this](QAbstractSocket::SocketError e) {
      InSignal in(*this);
      onError(e);
    });
    QObject::connect(s, &QAbstractSocket::disconnected, s, [this] {
      InSignal in(*this);
      onPeerClosed();
    });
    QObject::connect(s, &QSslSocket::encryptedBytesWritten, s, [this] { publishQueued(); });
  }

  void onTcpOpen() {
    const int fd = static_cast<int>(socket_->socketDescriptor());
    gauges_->descriptor = fd;
    if (auto problem = applyTcpTuning(fd)) {
      fail(error(Kind::other, *problem));
      return;
    }
    Endpoint local = endpointOfDescriptor(fd, false).value_or(Endpoint{});
    Endpoint remote = endpointOfDescriptor(fd, true).value_or(target_);
    tellOwner([local = std::move(local), remote = std::move(remote)](QtConnection& owner) {
      owner.linkEndpoints(local, remote);
    });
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
    readyDeadline_.reset();
    std::optional<Bytes> peerCertificate;
    const QSslCertificate peer = socket_->peerCertificate();
    if (!peer.isNull()) {
      const QByteArray der = peer.toDer();
      peerCertificate = Bytes(der.begin(), der.end());
    }
    report({Stage::ready, std::nullopt}, std::move(peerCertificate));
    auto waiting = std::move(waiting_);
    waiting_.clear();
    waitingBytes_ = 0;
    for (auto& s : waiting)
      write(std::move(s.bytes), s.sequence);
    publishQueued();
    deliver();
  }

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

  void write(Bytes bytes, std::uint64_t sequence) {
    const qint64 written = socket_->write(toQByteArray(bytes));
    // QSslSocket would encrypt and send on a later turn of this thread's loop; an input event
    // must not wait for it.
    socket_->flush();
    std::optional<NetworkError> why;
    if (written != static_cast<qint64>(bytes.size()))
      why = socketError(socket_->error(), socket_->errorString());
    reportSent(sequence, std::move(why));
  }

  // Bytes queued for the peer and not yet on the wire, before and after encryption.
  std::size_t queuedBytes() const {
    if (!socket_) return waitingBytes_;
    return waitingBytes_ + static_cast<std::size_t>(socket_->bytesToWrite()) +
           static_cast<std::size_t>(socket_->encryptedBytesToWrite());
  }

  void failForSlowReader(std::uint64_t sequence) {
    fail(slowReader(transport_.options()));
    reportSent(sequence, closeReason_);
  }

  // Moves from the socket only what the outstanding receive can take.
  void pull() {
    if (!socket_ || stage_ != Stage::ready) return;
    const std::size_t held = inbound_.size() - head_;
    if (held >= pending_->maximum) return;
    if (head_ > 0) {
      inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    // Only what is there: growing the buffer to the receive's maximum would clear 64 KiB for
    // every short message.
    const auto available = static_cast<std::size_t>(std::max<qint64>(socket_->bytesAvailable(), 0));
    const std::size_t room = std::min(pending_->maximum - held, available);
    if (room == 0) return;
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
      Bytes data;
      if (head_ == 0 && n == inbound_.size()) {
        data = std::exchange(inbound_, {});
      } else {
        const auto from = inbound_.begin() + static_cast<std::ptrdiff_t>(head_);
        data.assign(from, from + static_cast<std::ptrdiff_t>(n));
        head_ += n;
        if (head_ == inbound_.size()) {
          inbound_.clear();
          head_ = 0;
        }
      }
      completeReceive(std::move(data), peerClosed_ && drained && inbound_.empty(), std::nullopt);
    } else if (isFinal()) {
      completeReceive({}, false, closeReason_);
    } else if (peerClosed_ && drained) {
      completeReceive({}, true, std::nullopt);
    }
  }

  void completeReceive(Bytes data, bool isComplete, std::optional<NetworkError> why) {
    pending_.reset();
    tellOwner([data = std::move(data), isComplete, why = std::move(why)](QtConnection& owner) {
      owner.linkReceived(data, isComplete, why);
    });
  }

  void fail(NetworkError why) {
    if (isFinal()) return;
    retire(std::exchange(socket_, nullptr), false);
    readyDeadline_.reset();
    closeDescriptor();
    closeReason_ = why;
    if (pending_) completeReceive({}, false, why);
    for (auto& s : waiting_)
      reportSent(s.sequence, why);
    waiting_.clear();
    waitingBytes_ = 0;
    publishQueued();
    report({Stage::failed, std::move(why)});
  }

  TransportThread& transport_;
  QSslConfiguration config_;
  SharedGauges gauges_;
  std::weak_ptr<QtConnection> owner_;
  Endpoint target_;
  bool incoming_ = false;
  int descriptor_ = -1;  // an accepted socket until start() hands it to Qt
  QSslSocket* socket_ = nullptr;
  Stage stage_ = Stage::setup;
  NetworkError closeReason_{Kind::notConnected, {}};
  bool started_ = false;
  bool peerClosed_ = false;
  bool silent_ = false;
  Bytes inbound_;
  std::size_t head_ = 0;  // where the bytes not yet delivered begin in inbound_
  std::optional<PendingReceive> pending_;
  std::deque<PendingSend> waiting_;
  std::size_t waitingBytes_ = 0;
  std::unique_ptr<QTimer> readyDeadline_;
  bool adopted_ = false;  // on the owner's thread
  int signalDepth_ = 0;
  int ownerCalls_ = 0;
  std::shared_ptr<std::atomic<long>> reportsOnTheWay_ = std::make_shared<std::atomic<long>>(0);
};

QtConnection::~QtConnection() {
  if (!link_) {
    transport_->post([transport = transport_.get(), id = id_] { transport->removeLink(id); });
    return;
  }
  // Not from inside one of its socket's signals: the link goes once that has returned.
  if (link_->busy()) transport_->loop().post([link = std::move(link_)] {});
}

void QtConnection::toLink(std::function<void(TlsLink&)> fn) {
  switch (route_) {
    case Route::direct:
      link_->fromOwner(fn);
      return;
    case Route::awaiting:
      awaiting_.push_back(std::move(fn));
      return;
    case Route::posted:
      transport_->post([transport = transport_.get(), id = id_, fn = std::move(fn)] {
        if (auto* link = transport->link(id)) fn(*link);
      });
      return;
  }
}

void QtConnection::adopt(std::shared_ptr<TlsLink> link) {
  auto held = std::exchange(awaiting_, {});
  if (!link) {
    route_ = Route::posted;
    for (auto& fn : held)
      toLink(std::move(fn));
    return;
  }
  transport_->adopted(link);
  link_ = std::move(link);
  route_ = Route::direct;
  for (auto& fn : held)
    link_->fromOwner(fn);
}

void QtConnection::start() {
  if (started_ || isFinal()) return;
  started_ = true;
  stage_ = Stage::preparing;
  postHere([](QtConnection& self) { self.deliverState({Stage::preparing, std::nullopt}); });
  toLink([](TlsLink& link) { link.start(); });
}

void QtConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion done) {
  if (receiving_) {
    postHere([done = std::move(done)](QtConnection&) {
      done({}, false, error(Kind::receiveOutstanding));
    });
    return;
  }
  if (isFinal()) {
    postHere([done = std::move(done), why = closeReason_](QtConnection&) { done({}, false, why); });
    return;
  }
  maximum = std::clamp<std::size_t>(maximum, 1, maxReceiveLength);
  minimum = std::clamp<std::size_t>(minimum, 1, maximum);
  receiving_ = std::move(done);
  toLink([minimum, maximum](TlsLink& link) { link.receive(minimum, maximum); });
}

void QtConnection::send(Bytes bytes, SendCompletion done) {
  // Checked here too: the bytes on their way to the transport thread count, or a fast owner
  // could pile up any amount before the link sees the first of them.
  if (!isFinal() &&
      gauges_->inTransit + gauges_->queued + bytes.size() > transport_->options().sendQueueBytes)
    end({Stage::failed, slowReader(transport_->options())}, false);
  if (isFinal()) {
    postHere([done = std::move(done), why = closeReason_](QtConnection&) {
      if (done) done(why);
    });
    return;
  }
  gauges_->inTransit += bytes.size();
  std::uint64_t sequence = 0;
  if (done) {
    sequence = ++lastSequence_;
    sending_.emplace(sequence, Outgoing{std::move(done), stage_ == Stage::ready});
  }
  toLink([bytes = std::move(bytes), sequence](TlsLink& link) mutable {
    link.send(std::move(bytes), sequence);
  });
}

void QtConnection::cancel() {
  if (isFinal()) return;
  end({Stage::cancelled, std::nullopt}, true);
}

void QtConnection::end(ConnectionState final, bool graceful) {
  const bool cancelled = final.stage == Stage::cancelled;
  stage_ = final.stage;
  stateError_ = final.error;
  closeReason_ = final.error.value_or(error(Kind::cancelled));
  linkIgnored_ = true;
  toLink([graceful](TlsLink& link) { link.cancel(graceful); });
  // The receive and the sends still waiting end first, then the state; all on the loop. A
  // cancel lets what was sent while ready still go out.
  auto receiving = std::exchange(receiving_, std::nullopt);
  auto sending = std::exchange(sending_, {});
  postHere([receiving = std::move(receiving), sending = std::move(sending), final, cancelled,
            why = closeReason_](QtConnection& self) {
    if (receiving) (*receiving)({}, false, why);
    for (const auto& [sequence, s] : sending)
      s.done(cancelled && s.whileReady ? std::nullopt : std::optional<NetworkError>(why));
    self.deliverState(final);
  });
}

void QtConnection::linkEndpoints(Endpoint local, Endpoint remote) {
  if (linkIgnored_) return;
  local_ = std::move(local);
  remote_ = std::move(remote);
}

void QtConnection::linkState(const ConnectionState& state, std::optional<Bytes> peerCertificate) {
  if (linkIgnored_ || finalDelivered_) return;
  stage_ = state.stage;
  stateError_ = state.error;
  if (peerCertificate) peerCertificate_ = std::move(peerCertificate);
  if (state.stage == Stage::ready && route_ == Route::posted) {
    // Asked after every call posted so far, so that those reach the link first; later ones
    // wait here for it.
    route_ = Route::awaiting;
    transport_->post([transport = transport_.get(), id = id_] { transport->handOver(id); });
  }
  if (state.isFinal()) {
    // Whatever still waits here ends before the state handler hears of the end.
    closeReason_ = state.error.value_or(error(Kind::cancelled));
    auto receiving = std::exchange(receiving_, std::nullopt);
    auto sending = std::exchange(sending_, {});
    if (receiving) (*receiving)({}, false, closeReason_);
    for (const auto& [sequence, s] : sending)
      s.done(closeReason_);
  }
  deliverState(state);
}

void QtConnection::linkReceived(const Bytes& data, bool isComplete,
                                const std::optional<NetworkError>& why) {
  if (linkIgnored_ || !receiving_) return;
  auto done = std::move(*receiving_);
  receiving_.reset();
  done(data, isComplete, why);
}

void QtConnection::linkSent(std::uint64_t sequence, const std::optional<NetworkError>& why) {
  if (linkIgnored_) return;
  auto found = sending_.find(sequence);
  if (found == sending_.end()) return;
  auto done = std::move(found->second.done);
  sending_.erase(found);
  done(why);
}

// Takes each accepted socket itself: the socket options must be set before the handshake,
// the ready deadline counts from the accept, and the connection is handed on unstarted.
class TlsServer final : public QSslServer {
 public:
  explicit TlsServer(ListeningServer& owner) : owner_(owner) {}

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  ListeningServer& owner_;
};

// The owner's half of a listener, on the loop's thread; like QtConnection, it answers from a
// copy and drops what its server reports after a cancel.
class QtListener final : public Listener, public std::enable_shared_from_this<QtListener> {
 public:
  QtListener(std::shared_ptr<TransportThread> transport, std::uint64_t id)
      : transport_(std::move(transport)), id_(id) {}
  ~QtListener() override {
    transport_->post([transport = transport_.get(), id = id_] { transport->removeServer(id); });
  }

  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void setNewConnectionHandler(NewConnectionHandler handler) override {
    connectionHandler_ = std::move(handler);
  }
  void start() override;
  void cancel() override;
  std::optional<std::uint16_t> port() const override { return port_; }

  // What the server reports, on the loop's thread.
  void serverState(const State& state) {
    if (stage_ == Stage::cancelled || stage_ == Stage::failed) return;
    stage_ = state.stage;
    if (state.port) port_ = state.port;
    if (auto handler = stateHandler_) handler(state);
  }
  void serverAccepted(std::shared_ptr<Connection> connection) {
    if (stage_ != Stage::ready || !connectionHandler_) return;
    auto handler = connectionHandler_;
    handler(std::move(connection));
  }

 private:
  void toServer(std::function<void(ListeningServer&)> fn) {
    transport_->post([transport = transport_.get(), id = id_, fn = std::move(fn)] {
      if (auto* server = transport->server(id)) fn(*server);
    });
  }

  std::shared_ptr<TransportThread> transport_;
  const std::uint64_t id_;
  bool started_ = false;
  Stage stage_ = Stage::setup;
  std::optional<std::uint16_t> port_;
  StateHandler stateHandler_;
  NewConnectionHandler connectionHandler_;
};

// The transport thread's half of a listener.
class ListeningServer {
  using Stage = Listener::Stage;
  using State = Listener::State;

 public:
  ListeningServer(TransportThread& transport, QSslConfiguration config, std::uint16_t port,
                  std::weak_ptr<QtListener> owner)
      : transport_(transport),
        config_(std::move(config)),
        requestedPort_(port),
        owner_(std::move(owner)),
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

  void start() {
    if (stage_ != Stage::setup) return;
    if (!server_->listen(QHostAddress::Any, requestedPort_)) {
      report({Stage::failed, std::nullopt,
              socketError(server_->serverError(), server_->errorString())});
      return;
    }
    report({Stage::ready, server_->serverPort(), std::nullopt});
  }
  // The owner cancelled and has told its handler: nothing more is reported.
  void cancel() {
    silent_ = true;
    server_->close();
    stage_ = Stage::cancelled;
  }
  void shutDown() {
    if (stage_ == Stage::failed || stage_ == Stage::cancelled) return;
    server_->close();
    report({Stage::failed, std::nullopt, error(Kind::other, kShutDown)});
  }

  void accept(qintptr descriptor) {
    const int fd = static_cast<int>(descriptor);
    if (stage_ != Stage::ready || applyTcpTuning(fd)) {
      ::close(fd);
      return;
    }
    const std::uint64_t id = transport_.newId();
    auto gauges = std::make_shared<LinkGauges>();
    gauges->descriptor = fd;
    auto connection =
        std::make_shared<QtConnection>(transport_.shared_from_this(), gauges, id,
                                       endpointOfDescriptor(fd, false).value_or(Endpoint{}),
                                       endpointOfDescriptor(fd, true).value_or(Endpoint{}));
    auto link = std::make_unique<TlsLink>(transport_, config_, std::move(gauges), connection, fd);
    link->armReadyDeadline();
    makeRoomInHandshake();
    handshaking_.push_back(id);
    transport_.addLink(id, std::move(link));
    if (silent_) return;
    transport_.loop().post([owner = owner_, connection = std::move(connection)]() mutable {
      if (auto self = owner.lock()) self->serverAccepted(std::move(connection));
    });
  }

 private:
  void makeRoomInHandshake() {
    std::erase_if(handshaking_, [this](std::uint64_t id) {
      auto* link = transport_.link(id);
      return !link || !link->isHandshaking();
    });
    while (!handshaking_.empty() && handshaking_.size() >= transport_.options().maxHandshaking) {
      auto* oldest = transport_.link(handshaking_.front());
      handshaking_.pop_front();
      if (oldest) oldest->dropFromHandshake();
    }
  }

  void report(State state) {
    stage_ = state.stage;
    if (silent_) return;
    transport_.loop().post([owner = owner_, state = std::move(state)] {
      if (auto self = owner.lock()) self->serverState(state);
    });
  }

  TransportThread& transport_;
  QSslConfiguration config_;
  std::uint16_t requestedPort_;
  std::weak_ptr<QtListener> owner_;
  std::unique_ptr<TlsServer> server_;
  Stage stage_ = Stage::setup;
  bool silent_ = false;
  // Accepted connections that may still be inside their handshake, oldest first.
  std::deque<std::uint64_t> handshaking_;
};

void TlsServer::incomingConnection(qintptr descriptor) {
  owner_.accept(descriptor);
}

void QtListener::start() {
  if (started_ || stage_ != Stage::setup) return;
  started_ = true;
  toServer([](ListeningServer& server) { server.start(); });
}

void QtListener::cancel() {
  if (stage_ == Stage::cancelled || stage_ == Stage::failed) return;
  stage_ = Stage::cancelled;
  toServer([](ListeningServer& server) { server.cancel(); });
  transport_->loop().post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->stateHandler_) {
      auto handler = self->stateHandler_;
      handler({Stage::cancelled, std::nullopt, std::nullopt});
    }
  });
}

}  // namespace

// Every transport thread that has started, for tests that wait for all of them.
std::mutex everyTransportMutex;
std::vector<std::weak_ptr<TransportThread>> everyTransport;

TransportThread::~TransportThread() {
  stop();
}

void TransportThread::start() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  accepting_ = true;
  context_ = new QObject;
  context_->moveToThread(&thread_);
  thread_.setObjectName("lumivane-transport");
  thread_.start();
  std::lock_guard every(everyTransportMutex);
  std::erase_if(everyTransport, [](const auto& weak) { return weak.expired(); });
  everyTransport.push_back(weak_from_this());
}

void TransportThread::catchUp() {
  auto reached = std::make_shared<std::promise<void>>();
  auto future = reached->get_future();
  if (post([reached] { reached->set_value(); })) future.wait();
}

bool TransportThread::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (!accepting_) return false;
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
  return true;
}

void TransportThread::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    // Runs after everything posted before it; nothing posted after it runs.
    QMetaObject::invokeMethod(
        context_, [this] { tearDown(); }, Qt::QueuedConnection);
    accepting_ = false;
  }
  thread_.wait();
  stopped_ = true;
  for (const auto& weak : std::exchange(adopted_, {}))
    if (auto link = weak.lock()) link->shutDown();
  ownerContext_.reset();  // with the sockets still saying goodbye
}

void TransportThread::handOver(std::uint64_t id) {
  auto found = links_.find(id);
  if (found == links_.end()) return;  // its owner is gone
  std::weak_ptr<QtConnection> owner = found->second->owner();
  std::shared_ptr<TlsLink> link;
  if (found->second->canLeave()) {
    link = std::move(links_.extract(found).mapped());
    link->leaveFor(ownerThread_);
  }
  // The loop's post ends what the functor holds on the owner's thread: the link must never
  // end here once its socket has left.
  loop_.post([owner = std::move(owner), link = std::move(link)]() mutable {
    if (auto self = owner.lock()) self->adopt(std::move(link));
  });
}

void TransportThread::adopted(const std::shared_ptr<TlsLink>& link) {
  if (stopped_) {
    // It left the transport thread as that ended: it ends like every other link did.
    link->shutDown();
    return;
  }
  if (!ownerContext_) ownerContext_ = std::make_unique<QObject>();
  link->arrive(ownerContext_.get());
  std::erase_if(adopted_, [](const auto& weak) { return weak.expired(); });
  adopted_.push_back(link);
}

void TransportThread::tearDown() {
  for (auto& [id, server] : servers_)
    server->shutDown();
  for (auto& [id, link] : links_)
    link->shutDown();
  servers_.clear();
  links_.clear();
  thread_.quit();
}

void TransportThread::afterLoop() {
  servers_.clear();
  links_.clear();
  QObject* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    context = std::exchange(context_, nullptr);
  }
  // Sockets still saying goodbye go with it.
  delete context;
}

std::optional<QSslConfiguration> TransportThread::configuration(const TlsCredentials& credentials) {
  for (const auto& cached : configurations_)
    if (cached.credentials.certificateDer == credentials.certificateDer &&
        cached.credentials.privateKeyDer == credentials.privateKeyDer)
      return cached.configuration;
  // A copy has one identity at a time; a few entries cover a change of it.
  if (configurations_.size() >= 4) configurations_.pop_front();
  configurations_.push_back({credentials, tlsConfiguration(credentials)});
  return configurations_.back().configuration;
}

QSslConfiguration TransportThread::dialConfiguration(const TlsCredentials& credentials) {
  if (auto config = configuration(credentials)) return *config;
  // Without usable credentials the handshake goes ahead without a certificate, and the
  // accepting side refuses it.
  if (!anonymous_) {
    QSslConfiguration config;
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setCaCertificates({});
    anonymous_ = config;
  }
  return *anonymous_;
}

TlsLink* TransportThread::link(std::uint64_t id) {
  auto found = links_.find(id);
  return found == links_.end() ? nullptr : found->second.get();
}
void TransportThread::addLink(std::uint64_t id, std::unique_ptr<TlsLink> link) {
  links_[id] = std::move(link);
}
void TransportThread::removeLink(std::uint64_t id) {
  // Out of the table before it is destroyed: the link's destructor must not find itself there.
  links_.extract(id);
}
ListeningServer* TransportThread::server(std::uint64_t id) {
  auto found = servers_.find(id);
  return found == servers_.end() ? nullptr : found->second.get();
}
void TransportThread::addServer(std::uint64_t id, std::unique_ptr<ListeningServer> server) {
  servers_[id] = std::move(server);
}
void TransportThread::removeServer(std::uint64_t id) {
  servers_.extract(id);
}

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

QtNetwork::QtNetwork(EventLoop& loop, Options options)
    : options_(options), transport_(std::make_shared<TransportThread>(loop, options)) {}

QtNetwork::~QtNetwork() {
  transport_->stop();
}

ListenResult QtNetwork::listen(const TlsCredentials& credentials, std::uint16_t port) {
  auto config = transport_->configuration(credentials);
  if (!config) return {nullptr, error(Kind::invalidCredentials)};
  transport_->start();
  const std::uint64_t id = transport_->newId();
  auto listener = std::make_shared<QtListener>(transport_, id);
  transport_->post([transport = transport_.get(), id, config = *config, port,
                    owner = std::weak_ptr<QtListener>(listener)] {
    transport->addServer(id, std::make_unique<ListeningServer>(*transport, config, port, owner));
  });
  return {listener, std::nullopt};
}

std::shared_ptr<Connection> QtNetwork::connect(const Endpoint& endpoint,
                                               const TlsCredentials& credentials) {
  QSslConfiguration config = transport_->dialConfiguration(credentials);
  transport_->start();
  const std::uint64_t id = transport_->newId();
  auto gauges = std::make_shared<LinkGauges>();
  auto connection = std::make_shared<QtConnection>(transport_, gauges, id, Endpoint{}, endpoint);
  transport_->post([transport = transport_.get(), id, config = std::move(config),
                    gauges = std::move(gauges), owner = std::weak_ptr<QtConnection>(connection),
                    endpoint] {
    transport->addLink(id, std::make_unique<TlsLink>(*transport, config, gauges, owner, endpoint));
  });
  return connection;
}

long QtNetwork::liveConnectionsForTest() {
  // What the owners let go of before this call is gone from the transport threads too.
  std::vector<std::shared_ptr<TransportThread>> transports;
  {
    std::lock_guard every(everyTransportMutex);
    for (const auto& weak : everyTransport)
      if (auto transport = weak.lock()) transports.push_back(std::move(transport));
  }
  for (const auto& transport : transports)
    transport->catchUp();
  return liveConnections.load();
}

long long QtNetwork::socketDescriptorForTest(const Connection& connection) {
  auto* c = dynamic_cast<const QtConnection*>(&connection);
  return c ? c->descriptor() : -1;
}

}  // namespace lumivane::qt
