/*
 * Assembles simulated machines and scripted peers on one SimEventLoop and SimNetwork for tests.
 * add gives each machine a host and address, optional discovery, an identity (its own or a shared
 * one) and settings. Trust is pinned as fingerprints in settings, which is allowed only before
 * build creates the engines. engine and start build lazily. ScriptedPeer is a bare TLS client that
 * splits incoming text on the terminator. settle and connectScripted drive the clock forward in
 * fixed steps until activity goes quiet or a connection is ready.
 */
#include "platform/sim/Mesh.hpp"

#include <stdexcept>

#include "core/trust/Fingerprint.hpp"
#include "core/trust/PrivateKey.hpp"
#include "core/trust/SelfSignedCertificate.hpp"
#include "engine/SettingsCodec.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/TLSIdentity.hpp"

namespace lumivane::sim {

namespace K = SettingsKeys;

namespace {

// Each message on the wire ends with this byte: ScriptedPeer appends it to what it sends and
// splits what it receives on it.
constexpr char kTerminator = ShareManager::DELIMITER;
constexpr const char* kProbe = "LIVENESS_PROBE";
// A connection comes up within a few round trips; this bounds the wait for a broken one.
constexpr double kConnectLimit = 5;
// The clock moves in 0.05 s steps, so kConnectLimit allows at most 100 steps per wait.
constexpr double kStep = 0.05;

}  // namespace

// ------------------------------------------------------------------ ScriptedPeer

ScriptedPeer::ScriptedPeer(SimEventLoop& loop, Network& network, std::string id, std::string host,
                           TlsCredentials credentials, std::string fingerprint)
    : loop_(loop),
      network_(network),
      id_(std::move(id)),
      host_(std::move(host)),
      credentials_(std::move(credentials)),
      fingerprint_(std::move(fingerprint)) {}

void ScriptedPeer::dial(const Endpoint& endpoint) {
  // The old connection is cancelled and the read state reset, so bytes of an earlier connection
  // never mix with the new one.
  close();
  closedByPeer_ = false;
  partial_.clear();
  connection_ = network_.connect(endpoint, credentials_);
  if (!connection_) return;
  // The state is polled through ready() instead of being pushed here.
  connection_->setStateHandler([](const ConnectionState&) {});
  connection_->start();
  readMore(connection_);
}

void ScriptedPeer::readMore(std::shared_ptr<Connection> connection) {
  std::weak_ptr<Connection> weak = connection;
  // Each completion asks for another read of 1 to 65536 bytes until the stream ends or fails.
  connection->receive(1, 65536,
                      [this, weak, alive = std::weak_ptr<int>(alive_)](
                          Bytes bytes, bool complete, std::optional<NetworkError> error) {
                        // `alive_` is a liveness token: once the peer is destroyed the lock fails
                        // and nothing of it is touched.
                        if (!alive.lock()) return;
                        auto connection = weak.lock();
                        // Completions of a connection already replaced by dial or close are
                        // ignored.
                        if (!connection || connection != connection_) return;
                        partial_.append(bytes.begin(), bytes.end());
                        // With terminator T, a buffer holding xTyTz yields the messages x and y
                        // and keeps z for the next read.
                        for (auto end = partial_.find(kTerminator); end != std::string::npos;
                             end = partial_.find(kTerminator)) {
                          received_.push_back(partial_.substr(0, end));
                          partial_.erase(0, end + 1);
                        }
                        if (complete || error) {
                          // A cancelled error comes from our own close; a clean end or any other
                          // error counts as the peer closing.
                          closedByPeer_ = !error || error->kind != NetworkError::Kind::cancelled;
                          return;
                        }
                        readMore(connection);
                      });
}

void ScriptedPeer::send(const std::string& message) {
  sendBytes(message + kTerminator);
}

void ScriptedPeer::sendBytes(const std::string& bytes) {
  if (connection_) connection_->send(Bytes(bytes.begin(), bytes.end()), [](auto) {});
}

void ScriptedPeer::close() {
  if (auto connection = std::exchange(connection_, nullptr)) connection->cancel();
}

bool ScriptedPeer::ready() const {
  return connection_ && connection_->state().stage == ConnectionState::Stage::ready &&
         !closedByPeer_;
}

// ------------------------------------------------------------------ Mesh

struct Mesh::Entry {
  std::string id;
  std::string host;
  std::string address;
  std::string fingerprint;
  std::unique_ptr<SimMachine> machine;
  bool started = false;
};

Mesh::Mesh(SimNetwork::Options options)
    : net(loop, options), registry(loop), resolver_(std::make_unique<SimDiscovery>(registry)) {}

Mesh::~Mesh() {
  // Engines go first: they hold connections and advertisements of the network and registry.
  for (auto& e : entries_)
    e->machine->engine.reset();
  scripted_.clear();
}

SimMachine& Mesh::add(MachineSpec spec) {
  auto added = std::make_unique<Entry>();
  added->id = spec.id;
  added->host = spec.host;
  added->address = spec.address;
  added->machine = std::make_unique<SimMachine>(loop, entries_.size() + 7);
  auto& m = *added->machine;
  m.system.interfaces = {{"eth0", spec.address, true, 24}};
  m.joinNetwork(net, spec.host, {{"eth0", spec.address}});
  if (spec.discovers) m.joinDiscovery(registry).addresses = {spec.address};
  // The original must have been added earlier, or entry throws; both machines then present the
  // same keystore and fingerprint.
  if (!spec.sharesIdentityOf.empty()) {
    auto& original = entry(spec.sharesIdentityOf);
    m.keystoreOverride = &original.machine->keystore;
    added->fingerprint = original.fingerprint;
  } else {
    added->fingerprint =
        m.keystore.insertIdentity(TLSIdentity::identityLabel, spec.id, loop.now()).fingerprint;
  }
  m.settings.set(K::deviceId, spec.id);
  // The first-run security choice is made: sharing starts when asked to.
  m.settings.set(K::securityChoiceResolved, true);
  std::vector<DisplayFrame> frames;
  for (const auto& r : spec.displays)
    frames.push_back(SimDisplays::display(r));
  m.displays.setDisplays(std::move(frames));
  if (spec.prepare) spec.prepare(m);
  entries_.push_back(std::move(added));
  return m;
}

ScriptedPeer& Mesh::addScriptedPeer(const std::string& id, const std::string& host,
                                    const std::string& address) {
  PrivateKey key = PrivateKey::generateP256();
  // Distinct serials, as a real random source would give.
  SelfSignedCertificate::Serial serial{};
  // Only byte 1 varies, so the first scripted peer gets 1 and the second 2; the cast wraps at the
  // 256th peer.
  serial[1] = static_cast<std::uint8_t>(scripted_.size() + 1);
  auto certificate = SelfSignedCertificate::make(id, key, loop.now(), serial);
  if (!certificate.der)
    throw std::runtime_error("cannot build a certificate: " + certificate.error);
  TlsCredentials credentials{*certificate.der, key.pkcs8Der()};
  Network& network = net.addHost(host, {{"eth0", address}});
  scripted_.push_back(std::make_unique<ScriptedPeer>(loop, network, id, host, credentials,
                                                     Fingerprint::ofCertificate(*certificate.der)));
  return *scripted_.back();
}

Mesh::Entry& Mesh::entry(const std::string& id) {
  for (auto& e : entries_)
    if (e->id == id) return *e;
  throw std::out_of_range("no machine " + id + " on the mesh");
}

const Mesh::Entry& Mesh::entry(const std::string& id) const {
  for (const auto& e : entries_)
    if (e->id == id) return *e;
  throw std::out_of_range("no machine " + id + " on the mesh");
}

bool Mesh::has(const std::string& id) const {
  for (const auto& e : entries_)
    if (e->id == id) return true;
  return false;
}

std::vector<std::string> Mesh::ids() const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    out.push_back(e->id);
  return out;
}

SimMachine& Mesh::machine(const std::string& id) {
  return *entry(id).machine;
}

ShareManager& Mesh::engine(const std::string& id) {
  auto& e = entry(id);
  // Builds every machine that has no engine yet, not only this one.
  if (!e.machine->engine) build();
  return *e.machine->engine;
}

ScriptedPeer& Mesh::scriptedPeer(const std::string& id) {
  for (auto& p : scripted_)
    if (p->id() == id) return *p;
  throw std::out_of_range("no scripted peer " + id + " on the mesh");
}

const std::string& Mesh::fingerprint(const std::string& id) const {
  // Scripted peers are searched first, so a scripted peer with a machine's id shadows it here and
  // in hostOf.
  for (const auto& p : scripted_)
    if (p->id() == id) return p->fingerprint();
  return entry(id).fingerprint;
}

const std::string& Mesh::hostOf(const std::string& id) const {
  for (const auto& p : scripted_)
    if (p->id() == id) return p->host();
  return entry(id).host;
}

void Mesh::pin(Entry& at, const std::string& peerId, const std::string& fingerprint) {
  // Throws once the engine exists, so every pin is in settings before the engine is built.
  if (at.machine->engine)
    throw std::logic_error("trust " + peerId + " on " + at.id + " before its engine is built");
  auto& settings = at.machine->settings;
  // The stored map is read, this peer's entry added or replaced, and the whole map written back,
  // so the pins of other peers stay.
  auto pins = SettingsCodec::decodeTextMap(settings.value(K::peerFingerprints));
  pins[peerId] = fingerprint;
  settings.set(K::peerFingerprints, SettingsCodec::encodeTextMap(pins));
}

void Mesh::trust(const std::string& a, const std::string& b) {
  // Either side may be a scripted peer, which has no settings: only machine sides get a pin, while
  // fingerprint() serves both kinds.
  if (has(a)) pin(entry(a), b, fingerprint(b));
  if (has(b)) pin(entry(b), a, fingerprint(a));
}

void Mesh::trustOneWay(const std::string& at, const std::string& peer) {
  pin(entry(at), peer, fingerprint(peer));
}

void Mesh::trustAll() {
  // Each unordered pair is trusted once; three machines give the pairs 0-1, 0-2 and 1-2.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    for (std::size_t j = i + 1; j < entries_.size(); ++j)
      trust(entries_[i]->id, entries_[j]->id);
}

void Mesh::build() {
  for (auto& e : entries_) {
    if (e->machine->engine) continue;
    auto& engine = e->machine->build();
    engine.onSendForTest = [this, from = e->id](const std::string& key, const std::string& frame) {
      std::string text = frame;
      // Frames are recorded without their trailing terminator, so tests compare bare text such as
      // kProbe.
      if (!text.empty() && text.back() == kTerminator) text.pop_back();
      sent.push_back({from, key, std::move(text)});
    };
  }
}

void Mesh::start(const std::string& id) {
  start(machine(id));
}

void Mesh::start(SimMachine& machine) {
  if (!machine.engine) build();
  machine.engine->start();
}

void Mesh::startAll() {
  build();
  for (auto& e : entries_)
    e->machine->engine->start();
}

Mesh::Activity Mesh::activity() const {
  // Liveness probes are left out of the frame count, so periodic probing does not keep settle from
  // seeing quiet.
  Activity now{0, net.openConnectionCount(), registry.advertised().size()};
  for (const auto& f : sent)
    if (f.text != kProbe) ++now.frames;
  return now;
}

// With quietFor 0.5, activity must stay unchanged for 10 steps in a row; any change resets the
// count, and false means the limit ran out first.
bool Mesh::settle(double quietFor, double limit) {
  double quiet = 0;
  auto last = activity();
  for (double elapsed = 0; elapsed < limit; elapsed += kStep) {
    loop.advance(kStep);
    const auto now = activity();
    if (now != last) {
      last = now;
      quiet = 0;
    } else if ((quiet += kStep) >= quietFor) {
      return true;
    }
  }
  return false;
}

void Mesh::partition(const std::string& a, const std::string& b) {
  net.partition(hostOf(a), hostOf(b));
}

void Mesh::heal(const std::string& a, const std::string& b) {
  net.heal(hostOf(a), hostOf(b));
}

void Mesh::setLatency(const std::string& a, const std::string& b, double seconds) {
  net.setLatency(hostOf(a), hostOf(b), seconds);
}

void Mesh::connectScripted(const std::string& peer, const std::string& target,
                           std::optional<std::string> hello) {
  auto& p = scriptedPeer(peer);
  auto advertised = [&] {
    for (const auto& service : registry.advertised())
      if (service.name == target) return true;
    return false;
  };
  // The target must be advertised before resolving it; dialing happens inside the resolver's
  // callback.
  for (double waited = 0; waited < kConnectLimit && !advertised(); waited += kStep)
    loop.advance(kStep);
  auto resolved = std::make_shared<bool>(false);
  resolver_->resolve({target, ShareManager::SERVICE_TYPE, ""}, kConnectLimit,
                     [resolved, peer = &p](std::optional<Discovery::Resolution> answer) {
                       *resolved = true;
                       if (answer && !answer->addresses.empty())
                         peer->dial(Endpoint::hostPort(answer->addresses.front(), answer->port));
                     });
  // Runs until the resolution has answered and the peer is ready; a failed resolution leaves the
  // peer unready and ends in the throw below.
  for (double waited = 0; waited < kConnectLimit && !(*resolved && p.ready()); waited += kStep)
    loop.advance(kStep);
  if (!p.ready()) throw std::runtime_error(peer + " could not connect to " + target);
  // An empty hello asks for the default greeting; nullopt sends nothing.
  if (hello && hello->empty()) hello = "PEER_HELLO " + p.id() + " " + p.host() + " linux";
  if (hello) p.send(*hello);
  // A last 0.1 s passes so the hello can travel before control returns to the test.
  loop.advance(0.1);
}

}  // namespace lumivane::sim
