/*
 * Simulates TLS-over-TCP connections between named hosts, driven by a SimEventLoop. A dialling
 * SimConnection builds a Pipe, and every packet goes through Impl::transmit, which stamps a
 * per-direction sequence number. carry then delays it by link latency plus retransmission backoff
 * for random loss, arrive holds it during a partition and puts it back in order, and process
 * either accepts a syn through a listener on the destination host or passes the packet to the live
 * end's onArrival. The handshake runs syn, synAck, serverHello with the server certificate, then
 * clientFinished with the client certificate. User callbacks are posted to the loop behind weak
 * pointers, and SimNetwork's public methods tune links and inject partitions, drops and half-open
 * connections.
 */
#include "platform/sim/SimNetwork.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/sim/SimSystem.hpp"

namespace lumivane::sim {

namespace {

using Stage = ConnectionState::Stage;
using Kind = NetworkError::Kind;

NetworkError error(Kind kind, std::string description = {}) {
  return NetworkError{kind, std::move(description)};
}

// Any address containing a colon counts as IPv6; this only decides which interface family a
// connection leaves from.
bool isIpv6(const std::string& address) {
  return address.find(':') != std::string::npos;
}

enum class PacketType {
  syn,
  synAck,
  refuse,
  serverHello,
  clientFinished,
  alert,
  data,
  fin,
  rst,
  probe
};

struct Packet {
  PacketType type;
  // serverHello and clientFinished carry the sender's certificate here; control packets carry
  // nothing.
  Bytes bytes;  // data, or the certificate of a hello
};

struct Sequenced {
  // Numbered per destination side from Pipe::nextSend, so arrive can restore sending order.
  std::uint64_t seq;
  Packet packet;
};

class SimHost;
class SimConnection;
class SimListener;

// One TCP connection: side 0 dialled, side 1 accepted.
struct Pipe {
  std::string hostName[2];
  std::weak_ptr<SimConnection> end[2];
  bool closed[2] = {false, false};  // the side's socket is gone: what reaches it is reset
  bool dead = false;                // timed out: nothing moves any more
  // Per destination side: each direction is delivered in the order it was sent, whatever
  // retransmission or a partition did to the timing.
  double lastArrival[2] = {0, 0};
  // nextSend[to] numbers packets heading to side `to`, and nextDeliver[to] is the next number
  // processed there. For example, if seq 3 arrives before seq 2, it waits in reorder[to] until 2
  // has been processed.
  std::uint64_t nextSend[2] = {0, 0};
  std::uint64_t nextDeliver[2] = {0, 0};
  std::map<std::uint64_t, Packet> reorder[2];
  // The port the syn looks for among the destination host's listeners.
  std::uint16_t targetPort = 0;
  TlsCredentials dialCredentials;
};

}  // namespace

struct SimNetwork::Impl : std::enable_shared_from_this<SimNetwork::Impl> {
  // A packet that reached a partitioned link, kept with its sequence number until heal sends it
  // again.
  struct Held {
    std::shared_ptr<Pipe> pipe;
    int to;
    Sequenced packet;
  };
  struct Link {
    double latency = 0;
    double loss = 0;
    bool partitioned = false;
    // Bumped on every partition and heal, so a drop timer started by an earlier partition cannot
    // time out pipes after a heal and a new partition.
    std::uint64_t epoch = 0;
    std::deque<Held> held;
  };

  SimEventLoop& loop;
  Options options;
  SeededRandom random;
  std::map<std::string, std::unique_ptr<SimHost>> hosts;
  // Keyed by the host pair in sorted order, so "a","b" and "b","a" share one link.
  std::map<std::pair<std::string, std::string>, Link> links;
  // Weak entries only: a pipe lives through its connections' pipe_ and the callbacks that carry
  // it.
  std::vector<std::weak_ptr<Pipe>> pipes;

  Impl(SimEventLoop& loop, Options options) : loop(loop), options(options), random(options.seed) {}

  // Links are created on first use, with the default latency and no loss.
  Link& link(const std::string& a, const std::string& b) {
    auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
    auto it = links.find(key);
    if (it == links.end()) {
      Link fresh;
      fresh.latency = options.latency;
      it = links.emplace(key, std::move(fresh)).first;
    }
    return it->second;
  }

  // The top 53 bits of the random value, scaled by 2^-53, give a double in [0, 1).
  double uniform() { return static_cast<double>(random.next() >> 11) * 0x1.0p-53; }

  SimHost* hostWithAddress(const std::string& address);
  void transmit(const std::shared_ptr<Pipe>& pipe, int to, Packet packet);
  void carry(const std::shared_ptr<Pipe>& pipe, int to, Sequenced packet);
  void arrive(const std::shared_ptr<Pipe>& pipe, int to, Sequenced packet);
  void process(const std::shared_ptr<Pipe>& pipe, int to, Packet packet);
  void watchPartition(const std::shared_ptr<Pipe>& pipe);
  void timeOut(const std::shared_ptr<Pipe>& pipe);
  void closeSide(const std::shared_ptr<Pipe>& pipe, int side, PacketType farewell);
  void livePipes(const std::string& a, const std::string& b,
                 const std::function<void(const std::shared_ptr<Pipe>&)>& fn);
};

namespace {

class SimListener final : public Listener, public std::enable_shared_from_this<SimListener> {
 public:
  SimListener(std::shared_ptr<SimNetwork::Impl> net, SimHost& host, TlsCredentials credentials,
              std::uint16_t port)
      : net_(std::move(net)),
        host_(host),
        credentials_(std::move(credentials)),
        requestedPort_(port) {}
  ~SimListener() override;

  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void setNewConnectionHandler(NewConnectionHandler handler) override {
    connectionHandler_ = std::move(handler);
  }
  void start() override;
  void cancel() override;
  std::optional<std::uint16_t> port() const override { return port_; }

  // Only a listener that started successfully and was not cancelled accepts; a syn reaching it in
  // any other stage is refused.
  bool accepting() const { return stage_ == Stage::ready; }
  const TlsCredentials& credentials() const { return credentials_; }
  // The handler runs later on the loop, and not at all if the listener is gone or has left the
  // ready stage by then. It is copied before the call, so replacing the handler from inside it is
  // harmless.
  void hand(std::shared_ptr<Connection> connection) {
    net_->loop.post([weak = weak_from_this(), connection] {
      auto self = weak.lock();
      if (self && self->stage_ == Stage::ready && self->connectionHandler_) {
        auto handler = self->connectionHandler_;
        handler(connection);
      }
    });
  }

 private:
  // The stage changes at once, so accepting() reflects it before the posted handler runs.
  void report(State state) {
    stage_ = state.stage;
    net_->loop.post([weak = weak_from_this(), state] {
      auto self = weak.lock();
      if (self && self->stateHandler_) {
        auto handler = self->stateHandler_;
        handler(state);
      }
    });
  }
  void unbind();

  std::shared_ptr<SimNetwork::Impl> net_;
  SimHost& host_;
  TlsCredentials credentials_;
  std::uint16_t requestedPort_;
  std::optional<std::uint16_t> port_;
  Stage stage_ = Stage::setup;
  StateHandler stateHandler_;
  NewConnectionHandler connectionHandler_;
};

class SimHost final : public Network {
 public:
  SimHost(SimNetwork::Impl& net, std::string name, std::vector<SimNetwork::Interface> interfaces)
      : net_(net), name_(std::move(name)), interfaces_(std::move(interfaces)) {}

  // Only empty credentials fail here; a port conflict is reported when the listener starts.
  ListenResult listen(const TlsCredentials& credentials, std::uint16_t port) override {
    if (credentials.certificateDer.empty() || credentials.privateKeyDer.empty())
      return {nullptr, error(Kind::invalidCredentials)};
    return {std::make_shared<SimListener>(net_.shared_from_this(), *this, credentials, port),
            std::nullopt};
  }
  std::shared_ptr<Connection> connect(const Endpoint& endpoint,
                                      const TlsCredentials& credentials) override;

  const std::string& name() const { return name_; }
  const std::vector<SimNetwork::Interface>& interfaces() const { return interfaces_; }
  bool hasAddress(const std::string& address) const {
    return std::any_of(interfaces_.begin(), interfaces_.end(),
                       [&](const auto& i) { return i.address == address; });
  }
  // The interface a connection towards `destination` leaves from.
  std::optional<SimNetwork::Interface> sourceFor(const std::string& destination) const {
    // Picks the first interface in the destination's family. When there is none, connect leaves
    // the local endpoint empty, and start then fails with no route.
    for (const auto& i : interfaces_)
      if (isIpv6(i.address) == isIpv6(destination)) return i;
    return std::nullopt;
  }
  std::string interfaceOf(const std::string& address) const {
    for (const auto& i : interfaces_)
      if (i.address == address) return i.name;
    return {};
  }
  std::uint16_t ephemeralPort() {
    // Ports count up from 49152. Past 65535 the counter wraps to 0, and the next call resets it to
    // 49152.
    if (nextPort_ == 0) nextPort_ = 49152;
    return nextPort_++;
  }

  // A destroyed listener leaves an expired entry, which start treats as a free port.
  std::map<std::uint16_t, std::weak_ptr<SimListener>> listeners;

 private:
  SimNetwork::Impl& net_;
  std::string name_;
  std::vector<SimNetwork::Interface> interfaces_;
  std::uint16_t nextPort_ = 49152;
};

Endpoint endpointOf(const SimHost& host, const std::string& address, std::uint16_t port) {
  // Only link-local IPv6 addresses carry their interface, as a scope.
  const bool scoped = address.rfind("fe80:", 0) == 0;
  return Endpoint::hostPort(address, port, scoped ? host.interfaceOf(address) : std::string());
}

class SimConnection final : public Connection, public std::enable_shared_from_this<SimConnection> {
 public:
  SimConnection(std::shared_ptr<SimNetwork::Impl> net, int side, TlsCredentials credentials,
                Endpoint local, Endpoint remote)
      : net_(std::move(net)),
        side_(side),
        credentials_(std::move(credentials)),
        local_(std::move(local)),
        remote_(std::move(remote)) {}
  ~SimConnection() override {
    // Dropping the last handle closes the socket, as destroying a real one does.
    if (pipe_ && !isFinal() && !inert_)
      net_->closeSide(pipe_, side_, stage_ == Stage::ready ? PacketType::fin : PacketType::rst);
  }

  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  ConnectionState state() const override { return {stage_, failure_}; }
  std::optional<Bytes> peerLeafCertificateDer() const override { return peerCertificate_; }
  Endpoint localEndpoint() const override { return local_; }
  Endpoint remoteEndpoint() const override { return remote_; }

  void start() override;
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion done) override;
  void send(Bytes bytes, SendCompletion done) override;
  void cancel() override;

  // Driven by the network.
  void attach(std::shared_ptr<Pipe> pipe) { pipe_ = std::move(pipe); }
  // `from` is the dialling host; start uses its name for side 0 of the pipe.
  void setTarget(Endpoint target, SimHost* from) {
    target_ = std::move(target);
    from_ = from;
  }
  void onArrival(const Packet& packet);
  void fail(NetworkError why, PacketType farewell);
  void armReadyDeadline();
  void vanish() { inert_ = true; }
  bool isOpen() const { return !isFinal() && !inert_; }
  double lastActivity() const { return lastActivity_; }
  const std::shared_ptr<Pipe>& pipe() const { return pipe_; }
  int side() const { return side_; }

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
  // Callbacks run on the loop only while the connection exists and has not vanished, so
  // completions never run inside the method that caused them.
  void post(std::function<void(SimConnection&)> fn) {
    net_->loop.post([weak = weak_from_this(), fn = std::move(fn)] {
      if (auto self = weak.lock(); self && !self->inert_) fn(*self);
    });
  }
  // Stage and error are stored before the handler is posted, so state() is already current when
  // the handler runs.
  void report(ConnectionState state) {
    stage_ = state.stage;
    failure_ = state.error;
    post([state](SimConnection& self) {
      if (auto handler = self.stateHandler_) handler(state);
    });
  }
  void becomeReady(Bytes peerCertificate);
  void finish(ConnectionState final);
  void deliver();
  void completeReceive(Bytes data, bool isComplete, std::optional<NetworkError> why) {
    // The pending receive is cleared now rather than in the posted call, so a receive issued
    // before the completion runs is not rejected as outstanding.
    auto done = std::move(pendingReceive_->done);
    pendingReceive_.reset();
    post([done = std::move(done), data = std::move(data), isComplete, why](SimConnection&) {
      done(data, isComplete, why);
    });
  }

  std::shared_ptr<SimNetwork::Impl> net_;
  int side_;
  TlsCredentials credentials_;
  Endpoint local_;
  Endpoint remote_;
  Endpoint target_;
  SimHost* from_ = nullptr;
  std::shared_ptr<Pipe> pipe_;
  Stage stage_ = Stage::setup;
  std::optional<NetworkError> failure_;               // what the state reports
  NetworkError closeReason_{Kind::notConnected, {}};  // what operations on a closed end get
  bool started_ = false;
  bool inert_ = false;
  // Set by a fin once the connection is ready. Buffered bytes are still delivered; after that,
  // each receive completes with isComplete set.
  bool peerClosed_ = false;
  std::optional<Bytes> peerCertificate_;
  Bytes inbound_;
  std::optional<PendingReceive> pendingReceive_;
  std::vector<PendingSend> waitingSends_;
  double lastActivity_ = 0;
  // Armed by synAck on the dialler and at acceptance on the accepting side; cancelled on becoming
  // ready or on finishing.
  Timer readyDeadline_;
  StateHandler stateHandler_;
};

// ---------------------------------------------------------------- listener

SimListener::~SimListener() {
  unbind();
}

void SimListener::unbind() {
  // Unbinding only works after a successful start.
  if (!port_) return;
  // While this listener is being destroyed its weak entry no longer locks.
  if (auto it = host_.listeners.find(*port_); it != host_.listeners.end()) {
    auto bound = it->second.lock();
    // Erases the entry only if it is expired or this listener's own, so a newer listener on the
    // same port stays bound.
    if (!bound || bound.get() == this) host_.listeners.erase(it);
  }
}

void SimListener::start() {
  // Only the first start does anything; later calls are ignored.
  if (stage_ != Stage::setup) return;
  std::uint16_t port = requestedPort_;
  if (port == 0) {
    // Ephemeral ports skip any port held by a live listener; expired entries are reused.
    do
      port = host_.ephemeralPort();
    while (host_.listeners.count(port) && !host_.listeners[port].expired());
  } else if (auto it = host_.listeners.find(port);
             it != host_.listeners.end() && !it->second.expired()) {
    report({Stage::failed, std::nullopt, error(Kind::addressInUse)});
    return;
  }
  // Replaces any expired entry left by an earlier listener.
  host_.listeners[port] = weak_from_this();
  port_ = port;
  report({Stage::ready, port, std::nullopt});
}

void SimListener::cancel() {
  if (stage_ == Stage::cancelled || stage_ == Stage::failed) return;
  unbind();
  report({Stage::cancelled, std::nullopt, std::nullopt});
}

// ---------------------------------------------------------------- host

std::shared_ptr<Connection> SimHost::connect(const Endpoint& endpoint,
                                             const TlsCredentials& credentials) {
  // connect never fails at once: a service endpoint or a missing source interface is reported as a
  // failure when the connection starts.
  auto source = endpoint.isService() ? std::nullopt : sourceFor(endpoint.host);
  Endpoint local = source ? endpointOf(*this, source->address, ephemeralPort()) : Endpoint{};
  // Side 0 is always the dialling end.
  auto connection =
      std::make_shared<SimConnection>(net_.shared_from_this(), 0, credentials, local, endpoint);
  connection->setTarget(endpoint, this);
  return connection;
}

// ---------------------------------------------------------------- connection

void SimConnection::start() {
  // start runs once. Later calls, and calls after vanishing or finishing, do nothing.
  if (started_ || inert_ || isFinal()) return;
  started_ = true;
  lastActivity_ = net_->loop.now();
  report({Stage::preparing, std::nullopt});
  // The accepting side was attached to its pipe by process; only the dialler creates one.
  if (side_ == 1) {
    // The accepting side answers the client's hello with its certificate.
    net_->transmit(pipe_, 0, {PacketType::serverHello, credentials_.certificateDer});
    return;
  }
  if (target_.isService()) {
    fail(error(Kind::unreachable, "a service endpoint must be resolved before dialling"),
         PacketType::rst);
    return;
  }
  SimHost* destination = net_->hostWithAddress(target_.host);
  if (!destination || local_.host.empty()) {
    fail(error(Kind::unreachable, "no route to host " + target_.host), PacketType::rst);
    return;
  }
  auto pipe = std::make_shared<Pipe>();
  pipe->hostName[0] = from_->name();
  pipe->hostName[1] = destination->name();
  pipe->end[0] = weak_from_this();
  pipe->targetPort = target_.port;
  pipe->dialCredentials = credentials_;
  pipe_ = pipe;
  // The network keeps only a weak reference; this connection's pipe_ owns the pipe.
  net_->pipes.push_back(pipe);
  // Watched before the syn leaves, so dialling across a link that is already partitioned times out
  // after dropTime.
  net_->watchPartition(pipe);
  net_->transmit(pipe, 1, {PacketType::syn, {}});
}

void SimConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion done) {
  if (inert_) return;
  if (pendingReceive_) {
    post([done = std::move(done)](SimConnection&) {
      done({}, false, error(Kind::receiveOutstanding));
    });
    return;
  }
  // maximum is clamped into [1, maxReceiveLength] and minimum into [1, maximum]; for example,
  // receive(0, 0) becomes minimum 1, maximum 1.
  maximum = std::clamp<std::size_t>(maximum, 1, maxReceiveLength);
  minimum = std::clamp<std::size_t>(minimum, 1, maximum);
  pendingReceive_ = PendingReceive{minimum, maximum, std::move(done)};
  deliver();
}

void SimConnection::deliver() {
  if (!pendingReceive_) return;
  // Data is returned once minimum is met, or in any amount after the peer closed. For example,
  // with minimum 10 and 4 bytes buffered it waits; if a fin arrived, it returns the 4 with
  // isComplete true because nothing is left.
  if (!inbound_.empty() && (inbound_.size() >= pendingReceive_->minimum || peerClosed_)) {
    const std::size_t n = std::min(inbound_.size(), pendingReceive_->maximum);
    Bytes data(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
    inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
    completeReceive(std::move(data), peerClosed_ && inbound_.empty(), std::nullopt);
  } else if (isFinal()) {
    // A finished connection hands a waiting receive the reason it closed.
    completeReceive({}, false, closeReason_);
  } else if (peerClosed_) {
    // The peer closed and nothing is buffered: the receive completes as complete, with no error.
    completeReceive({}, true, std::nullopt);
  }
}

void SimConnection::send(Bytes bytes, SendCompletion done) {
  if (inert_) return;
  if (isFinal()) {
    post([done = std::move(done), why = closeReason_](SimConnection&) {
      if (done) done(why);
    });
    return;
  }
  // Sends made before ready wait in order; becomeReady replays them and finish fails them with the
  // close reason.
  if (stage_ != Stage::ready) {
    waitingSends_.push_back({std::move(bytes), std::move(done)});
    return;
  }
  lastActivity_ = net_->loop.now();
  // The completion is posted as soon as the bytes are handed to the pipe, not when they arrive.
  net_->transmit(pipe_, 1 - side_, {PacketType::data, std::move(bytes)});
  post([done = std::move(done)](SimConnection&) {
    if (done) done(std::nullopt);
  });
}

void SimConnection::cancel() {
  if (inert_ || isFinal()) return;
  // An established connection says goodbye with fin, and one still in its handshake with rst.
  if (pipe_)
    net_->closeSide(pipe_, side_, stage_ == Stage::ready ? PacketType::fin : PacketType::rst);
  finish({Stage::cancelled, error(Kind::cancelled)});
}

void SimConnection::fail(NetworkError why, PacketType farewell) {
  if (inert_ || isFinal()) return;
  if (pipe_) net_->closeSide(pipe_, side_, farewell);
  finish({Stage::failed, std::move(why)});
}

void SimConnection::finish(ConnectionState final) {
  // Both callers pass a state with an error set; the dereference below depends on it.
  readyDeadline_.cancel();
  // The state of a cancelled connection carries no error, but what waits on it learns why.
  const NetworkError why = *final.error;
  closeReason_ = why;
  // The error is still kept in closeReason_ for later operations.
  if (final.stage == Stage::cancelled) final.error.reset();
  if (pendingReceive_) completeReceive({}, false, why);
  for (auto& s : waitingSends_)
    post([done = std::move(s.done), why](SimConnection&) {
      if (done) done(why);
    });
  waitingSends_.clear();
  report(final);
}

void SimConnection::armReadyDeadline() {
  // Fires only if the connection is still not ready when the deadline passes; the weak capture
  // lets a destroyed connection skip it.
  readyDeadline_ = net_->loop.after(net_->options.readyDeadline, [weak = weak_from_this()] {
    if (auto self = weak.lock(); self && self->stage_ != Stage::ready)
      self->fail(error(Kind::timedOut, "not ready within the deadline"), PacketType::rst);
  });
}

void SimConnection::becomeReady(Bytes peerCertificate) {
  readyDeadline_.cancel();
  peerCertificate_ = std::move(peerCertificate);
  lastActivity_ = net_->loop.now();
  report({Stage::ready, std::nullopt});
  // Moved into a local list first, so the replay walks a list that the send calls cannot change.
  auto waiting = std::move(waitingSends_);
  waitingSends_.clear();
  for (auto& s : waiting)
    send(std::move(s.bytes), std::move(s.done));
}

void SimConnection::onArrival(const Packet& packet) {
  if (inert_ || isFinal()) return;
  // Every arrival refreshes lastActivity_, which halfOpen uses to time its keep-alive probe.
  lastActivity_ = net_->loop.now();
  switch (packet.type) {
    case PacketType::synAck:
      // synAck only starts the dialler's deadline; the dialler becomes ready on serverHello.
      armReadyDeadline();
      break;
    case PacketType::refuse:
      fail(error(Kind::refused), PacketType::rst);
      break;
    case PacketType::serverHello:
      // The client is done once it has the server's certificate; it then proves its own.
      net_->transmit(pipe_, 1, {PacketType::clientFinished, credentials_.certificateDer});
      becomeReady(packet.bytes);
      break;
    case PacketType::clientFinished:
      // An empty clientFinished means the dialler had no certificate, so the accepting side sends
      // an alert and resets.
      if (packet.bytes.empty()) {
        net_->transmit(pipe_, 0, {PacketType::alert, {}});
        fail(error(Kind::tls, "the peer presented no certificate"), PacketType::rst);
      } else {
        becomeReady(packet.bytes);
      }
      break;
    case PacketType::alert:
      fail(error(Kind::tls, "the peer refused the handshake"), PacketType::rst);
      break;
    case PacketType::data:
      inbound_.insert(inbound_.end(), packet.bytes.begin(), packet.bytes.end());
      deliver();
      break;
    case PacketType::fin:
      // A fin before ready counts as a reset of the handshake; after ready it is a graceful close.
      if (stage_ != Stage::ready) {
        fail(error(Kind::reset, "closed by the peer during the handshake"), PacketType::rst);
      } else {
        peerClosed_ = true;
        deliver();
      }
      break;
    case PacketType::rst:
      fail(error(Kind::reset), PacketType::rst);
      break;
    case PacketType::syn:
    // syn is handled in process before any end sees it. probe carries nothing; it only matters
    // when it reaches a closed side.
    case PacketType::probe:
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------- network internals

SimHost* SimNetwork::Impl::hostWithAddress(const std::string& address) {
  // Searched in host-name order; the first host owning the address wins.
  for (auto& [name, host] : hosts)
    if (host->hasAddress(address)) return host.get();
  return nullptr;
}

void SimNetwork::Impl::transmit(const std::shared_ptr<Pipe>& pipe, int to, Packet packet) {
  // Every packet on a live pipe takes the next number for its direction.
  if (!pipe || pipe->dead) return;
  carry(pipe, to, {pipe->nextSend[to]++, std::move(packet)});
}

void SimNetwork::Impl::carry(const std::shared_ptr<Pipe>& pipe, int to, Sequenced packet) {
  Link& l = link(pipe->hostName[0], pipe->hostName[1]);
  double delay = l.latency;
  double rto = options.retransmitTimeout;
  // Each loss adds the current retransmission timeout and doubles it; for example, with a timeout
  // of 1 and two losses, delay is latency + 1 + 2. Once the total passes dropTime, the packet is
  // abandoned and the whole pipe times out after dropTime.
  while (l.loss > 0 && uniform() < l.loss) {
    delay += rto;
    rto *= 2;
    if (delay > options.dropTime) {
      // Retransmission gives up: the connection times out.
      loop.after(options.dropTime, [weak = std::weak_ptr<Pipe>(pipe), self = weak_from_this()] {
        auto p = weak.lock();
        auto net = self.lock();
        if (p && net) net->timeOut(p);
      });
      return;
    }
  }
  // A packet never lands before the previous one sent the same way, so the timing of each
  // direction stays first in, first out.
  const double arrival = std::max(loop.now() + delay, pipe->lastArrival[to]);
  pipe->lastArrival[to] = arrival;
  loop.after(arrival - loop.now(),
             [self = weak_from_this(), pipe, to, packet = std::move(packet)]() mutable {
               if (auto net = self.lock()) net->arrive(pipe, to, std::move(packet));
             });
}

void SimNetwork::Impl::arrive(const std::shared_ptr<Pipe>& pipe, int to, Sequenced packet) {
  if (pipe->dead) return;
  Link& l = link(pipe->hostName[0], pipe->hostName[1]);
  // A partitioned link holds the packet whole, with its number, for heal to carry again.
  if (l.partitioned) {
    l.held.push_back({pipe, to, std::move(packet)});
    return;
  }
  auto& pending = pipe->reorder[to];
  pending.emplace(packet.seq, std::move(packet.packet));
  // Consecutive numbers are processed in turn. The loop stops if processing killed the pipe, and a
  // gap waits for the missing packet.
  while (!pipe->dead && !pending.empty() && pending.begin()->first == pipe->nextDeliver[to]) {
    Packet next = std::move(pending.begin()->second);
    pending.erase(pending.begin());
    ++pipe->nextDeliver[to];
    process(pipe, to, std::move(next));
  }
}

void SimNetwork::Impl::process(const std::shared_ptr<Pipe>& pipe, int to, Packet packet) {
  if (packet.type == PacketType::syn) {
    // A syn whose dialler already closed is ignored.
    if (pipe->closed[0]) return;
    auto dialler = pipe->end[0].lock();
    auto& host = *hosts.at(pipe->hostName[1]);
    auto it = host.listeners.find(pipe->targetPort);
    auto listener = it == host.listeners.end() ? nullptr : it->second.lock();
    // Refused when the dialler is gone, no listener is bound to the port, or the listener is not
    // ready. Marking side 1 closed makes later packets sent to it answer with rst.
    if (!dialler || !listener || !listener->accepting()) {
      pipe->closed[1] = true;
      transmit(pipe, 0, {PacketType::refuse, {}});
      return;
    }
    const Endpoint target = dialler->remoteEndpoint();
    const Endpoint source = dialler->localEndpoint();
    // The accepted side's local endpoint is the address the dialler targeted; its remote endpoint
    // is the dialler's source, scoped to the same interface.
    const Endpoint local = endpointOf(host, target.host, target.port);
    const Endpoint remote = Endpoint::hostPort(source.host, source.port, local.interfaceName);
    auto accepted = std::make_shared<SimConnection>(shared_from_this(), 1, listener->credentials(),
                                                    local, remote);
    accepted->attach(pipe);
    pipe->end[1] = accepted;
    // The accepting side waits for clientFinished under its own ready deadline.
    accepted->armReadyDeadline();
    transmit(pipe, 0, {PacketType::synAck, {}});
    listener->hand(accepted);
    return;
  }
  auto end = pipe->end[to].lock();
  if (pipe->closed[to] || !end) {
    // Whatever reaches a closed socket is answered with a reset; a reset is never answered.
    if (packet.type != PacketType::rst && !pipe->closed[1 - to])
      transmit(pipe, 1 - to, {PacketType::rst, {}});
    return;
  }
  end->onArrival(packet);
}

void SimNetwork::Impl::closeSide(const std::shared_ptr<Pipe>& pipe, int side, PacketType farewell) {
  // Closing is idempotent; the farewell goes out only while the other side is still open.
  if (pipe->closed[side]) return;
  pipe->closed[side] = true;
  if (!pipe->closed[1 - side]) transmit(pipe, 1 - side, {farewell, {}});
}

void SimNetwork::Impl::watchPartition(const std::shared_ptr<Pipe>& pipe) {
  Link& l = link(pipe->hostName[0], pipe->hostName[1]);
  // The drop timer fires after dropTime and times out the pipe only if the same partition, checked
  // by epoch, is still in force.
  if (!l.partitioned) return;
  loop.after(options.dropTime,
             [self = weak_from_this(), weak = std::weak_ptr<Pipe>(pipe), epoch = l.epoch] {
               auto net = self.lock();
               auto p = weak.lock();
               if (!net || !p) return;
               Link& now = net->link(p->hostName[0], p->hostName[1]);
               if (now.partitioned && now.epoch == epoch) net->timeOut(p);
             });
}

void SimNetwork::Impl::timeOut(const std::shared_ptr<Pipe>& pipe) {
  if (pipe->dead) return;
  pipe->dead = true;
  for (int side = 0; side < 2; ++side) {
    // Both sides are marked closed before fail runs, so closeSide sends no farewell on a dead
    // pipe.
    pipe->closed[side] = true;
    if (auto end = pipe->end[side].lock())
      end->fail(error(Kind::timedOut, "the peer stopped answering"), PacketType::rst);
  }
}

void SimNetwork::Impl::livePipes(const std::string& a, const std::string& b,
                                 const std::function<void(const std::shared_ptr<Pipe>&)>& fn) {
  // Expired pipes are pruned from the list; the walk then goes over a copy.
  std::erase_if(pipes, [](const auto& w) { return w.expired(); });
  auto copy = pipes;
  for (const auto& w : copy) {
    auto p = w.lock();
    if (!p || p->dead) continue;
    if ((p->hostName[0] == a && p->hostName[1] == b) ||
        (p->hostName[0] == b && p->hostName[1] == a))
      fn(p);
  }
}

// ---------------------------------------------------------------- public face

SimNetwork::SimNetwork(SimEventLoop& loop, Options options)
    : impl_(std::make_shared<Impl>(loop, options)) {}

// Connections and listeners hold Impl through shared pointers, so it can outlive this object.
SimNetwork::~SimNetwork() = default;

Network& SimNetwork::addHost(const std::string& name, std::vector<Interface> interfaces) {
  // Adding a name that already exists returns the existing host and ignores the new interfaces.
  auto& slot = impl_->hosts[name];
  if (!slot) slot = std::make_unique<SimHost>(*impl_, name, std::move(interfaces));
  return *slot;
}

Network& SimNetwork::host(const std::string& name) {
  auto it = impl_->hosts.find(name);
  // Unknown names throw out_of_range instead of creating a host.
  if (it == impl_->hosts.end()) throw std::out_of_range("no simulated host " + name);
  return *it->second;
}

void SimNetwork::setLatency(const std::string& a, const std::string& b, double seconds) {
  // Negative latency is clamped to 0; it applies to packets carried from now on.
  impl_->link(a, b).latency = std::max(0.0, seconds);
}

void SimNetwork::setLoss(const std::string& a, const std::string& b, double probability) {
  // Clamped into [0, 1]: 0 never loses a packet; at 1 every attempt is lost until dropTime is
  // passed.
  impl_->link(a, b).loss = std::clamp(probability, 0.0, 1.0);
}

void SimNetwork::partition(const std::string& a, const std::string& b) {
  auto& l = impl_->link(a, b);
  // Partitioning twice does nothing. A new partition bumps the epoch and starts a drop timer for
  // every live pipe between the two hosts.
  if (l.partitioned) return;
  l.partitioned = true;
  ++l.epoch;
  impl_->livePipes(a, b, [&](const auto& pipe) { impl_->watchPartition(pipe); });
}

void SimNetwork::heal(const std::string& a, const std::string& b) {
  auto& l = impl_->link(a, b);
  if (!l.partitioned) return;
  l.partitioned = false;
  ++l.epoch;
  // Held packets are carried again from now, so they pay fresh latency and loss; the bumped epoch
  // lets drop timers started by the partition lapse.
  auto held = std::move(l.held);
  l.held.clear();
  // What waited is retransmitted now; sequence numbers keep each direction in order.
  for (auto& h : held)
    if (!h.pipe->dead) impl_->carry(h.pipe, h.to, std::move(h.packet));
}

namespace {
// Connections not made by this network give null, so the injections below do nothing for them.
SimConnection* simEnd(const Connection& end) {
  return dynamic_cast<SimConnection*>(const_cast<Connection*>(&end));
}
}  // namespace

void SimNetwork::drop(const Connection& end) {
  auto* c = simEnd(end);
  if (!c || !c->pipe()) return;
  // The given end fails as reset and sends rst to its peer.
  c->fail(error(Kind::reset), PacketType::rst);
}

void SimNetwork::halfOpen(const Connection& end) {
  auto* c = simEnd(end);
  // The far side goes away silently: it is marked closed and its object is made inert. The
  // survivor notices only when a send or the keep-alive probe reaches the closed side, which
  // process answers with rst.
  if (!c || !c->pipe() || !c->isOpen()) return;
  auto pipe = c->pipe();
  const int far = 1 - c->side();
  pipe->closed[far] = true;
  if (auto other = pipe->end[far].lock()) other->vanish();
  // The survivor's keep-alive probe meets the reset unless a send does first.
  const double probeAt =
      std::max(impl_->loop.now(), c->lastActivity() + impl_->options.keepAliveIdle);
  impl_->loop.after(probeAt - impl_->loop.now(),
                    [self = impl_->weak_from_this(), weak = std::weak_ptr<Pipe>(pipe), far] {
                      auto net = self.lock();
                      auto p = weak.lock();
                      // No probe is sent if the survivor has closed in the meantime.
                      if (net && p && !p->closed[1 - far])
                        net->transmit(p, far, {PacketType::probe, {}});
                    });
}

// Counts each live end that has neither finished nor vanished, so a fully open pipe counts 2.
std::size_t SimNetwork::openConnectionCount() const {
  std::size_t n = 0;
  for (const auto& w : impl_->pipes)
    if (auto p = w.lock())
      for (int side = 0; side < 2; ++side)
        if (auto end = p->end[side].lock(); end && end->isOpen()) ++n;
  return n;
}

const SimNetwork::Options& SimNetwork::options() const {
  return impl_->options;
}

}  // namespace lumivane::sim
