// Any text as a received message: the dispatcher must route or drop it without fault, with
// and without the passphrase gate, and in a live session on both sides (a machine controlled by
// the sender and one controlling it, the sender greeting as each edition); every message a
// parser accepts must survive being built again unchanged. From a peer the user has not trusted,
// no message may change a saved name, the layout or a pin; from a trusted peer, none may change
// a pin.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/wire/Utf8StreamDecoder.hpp"
#include "core/wire/Wire.hpp"
#include "core/wire/WireSyntax.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

using namespace lumivane;

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Building what a parser accepted gives a text that parses to the same value and builds to
// itself, under the same keyword.
std::string builtText(const std::string& built) {
  return built;
}
// Received texts are valid UTF-8, so what was read can always be built again.
std::string builtText(const std::optional<std::string>& built) {
  require(built.has_value());
  return *built;
}

template <class M>
void checkRebuild(const std::string& message, Wire::Kind kind) {
  auto parsed = M::parse(message);
  if (!parsed) return;
  const std::string built = builtText(parsed->build());
  require(Wire::classify(built) == kind);
  auto again = M::parse(built);
  require(again.has_value());
  require(builtText(again->build()) == built);
}

void checkReal(const std::string& text) {
  auto value = WireSyntax::parseReal(text);
  if (!value) return;
  auto back = WireSyntax::parseReal(WireSyntax::formatReal(*value));
  require(back.has_value() && *back == *value);
}

void checkParsers(const std::string& m) {
  using K = Wire::Kind;
  checkRebuild<Wire::AuthChallenge>(m, K::authChallenge);
  checkRebuild<Wire::AuthResponse>(m, K::authResponse);
  checkRebuild<Wire::PeerHello>(m, K::peerHello);
  checkRebuild<Wire::DisplayInfo>(m, K::displayInfo);
  checkRebuild<Wire::DisplayScreens>(m, K::displayScreens);
  checkRebuild<Wire::TopologySync>(m, K::topologySync);
  checkRebuild<Wire::LayoutSnapshot>(m, K::layoutSnapshot);
  checkRebuild<Wire::CanvasPosition>(m, K::canvasPosition);
  checkRebuild<Wire::PeerLayout>(m, K::peerLayout);
  checkRebuild<Wire::TakeControl>(m, K::takeControl);
  checkRebuild<Wire::ReleaseControl>(m, K::releaseControl);
  checkRebuild<Wire::Forward>(m, K::forward);
  checkRebuild<Wire::MouseDelta>(m, K::mouseDelta);
  checkRebuild<Wire::MouseButton>(m, K::mouseButton);
  checkRebuild<Wire::Key>(m, K::key);
  checkRebuild<Wire::Flags>(m, K::flags);
  checkRebuild<Wire::Scroll>(m, K::scroll);
  checkRebuild<Wire::OtherMouseButton>(m, K::otherMouseButton);
  checkRebuild<Wire::ClipboardText>(m, K::clipboardText);
  checkRebuild<Wire::RemoteLog>(m, K::remoteLog);
  if (auto notice = InputDegradedNotice::decode(m)) {
    // The holder is cut to 64 characters after it is trimmed, so a cut can leave a blank at its
    // end that the next decode trims: the text is stable from the second round on.
    auto again = InputDegradedNotice::decode(InputDegradedNotice::encode(*notice));
    require(again.has_value() && again->reason == notice->reason);
    const std::string built = InputDegradedNotice::encode(*again);
    require(InputDegradedNotice::encode(*InputDegradedNotice::decode(built)) == built);
  }
  for (const auto& field : WireSyntax::splitFields(m))
    checkReal(std::string(field));
}

// An engine in a session with "peer": controlled by it, or controlling it. Whatever the last
// message did to the session, the next one finds it live again.
struct InSession {
  explicit InSession(bool controlled) : controlled(controlled) {
    testPeer(engine).addConnection("peer", std::make_shared<sim::InertConnection>());
    testPeer(engine).connections().peerHostnames["peer"] = "studio";
    testPeer(engine).trust().peerFingerprints["peer"] = "00";
    testPeer(engine).connections().table.at("peer").capturedFingerprint = "00";
  }
  void receive(const std::string& message, const char* platform) {
    auto peer = testPeer(engine);
    if (!peer.hasConnection("peer"))
      peer.addConnection("peer", std::make_shared<sim::InertConnection>());
    peer.connections().peerPlatforms["peer"] = platform;
    auto& h = peer.handoff();
    if (controlled) {
      h.controlledByPeerId = "peer";
      if (!engine.view().handoff.isBeingControlledRemotely()) {
        h.remoteEntryEdge = SelectedEdge::left;
        h.remoteReturnEdge = SelectedEdge::left;
        h.published.isBeingControlledRemotely.set(true);
      }
    } else if (!engine.view().handoff.isControllingRemote()) {
      h.controllingPeerId = "peer";
      h.published.isControllingRemote.set(true);
    }
    peer.processMessage(message, "peer");
    loop.advance(0.3);  // timers the message started (ACK time-outs, motion flushes) run
    machine.console.clear();
    machine.injection.posted.clear();
    machine.input.delivered.clear();
  }
  bool controlled;
  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
  ShareManager& engine = machine.build();
};

const std::string kUntrusted = "U-untrusted";
const std::string kTrusted = "T-trusted";
const std::string kUntrustedCertificate(64, 'a');
const std::string kTrustedCertificate(64, 'b');

// The two peers as they stand after a passphrase check and a greeting: one the user trusted,
// one still awaiting the user's decision. A message may rename or drop either; each message
// finds them as they were.
void connectPeers(ShareManager& engine) {
  auto peer = testPeer(engine);
  peer.connections().table.clear();
  peer.trust().peerFingerprints = {{kTrusted, kTrustedCertificate}};
  for (const auto& [key, certificate] :
       {std::pair{kUntrusted, kUntrustedCertificate}, std::pair{kTrusted, kTrustedCertificate}}) {
    auto& record = peer.addConnection(key, std::make_shared<sim::InertConnection>());
    record.capturedFingerprint = certificate;
    record.authenticated = true;
    record.identified = true;
  }
}

// What the engine keeps about its peers and the layout, as saved and as held.
struct Kept {
  std::vector<std::optional<SettingsValue>> saved;
  std::map<std::string, std::string> names;
  std::map<std::string, std::string> pins;
  TopologyMap topology;
  TopologyMap removed;
  std::int64_t version;
  std::string origin;
  bool operator==(const Kept&) const = default;
};

Kept kept(const sim::SimMachine& machine, ShareManager& engine) {
  Kept k;
  for (const char* key :
       {"peerHostnames", "peerFingerprints", "peerTopology", "removedPeers", "edgePeerMap",
        "layoutVersion", "layoutOrigin", "peerOffsets", "peerDisplaySizes", "peerScreenLayouts",
        "myCanvasX", "myCanvasY", "topologyConfigured"})
    k.saved.push_back(machine.settings.value(key));
  k.names = engine.peerHostnames();
  k.pins = testPeer(engine).trust().peerFingerprints;
  k.topology = engine.view().layout.peerTopology.get();
  k.removed = engine.view().layout.removedPeers.get();
  k.version = engine.view().layout.layoutVersion.get();
  k.origin = engine.view().layout.layoutOrigin.get();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Messages arrive decoded and cut at the terminator.
  Utf8StreamDecoder decoder;
  std::string text;
  decoder.decode(std::string_view(reinterpret_cast<const char*>(data), size), text);
  decoder.finish(text);

  // One engine for every input: building one costs more than dispatching a message.
  static sim::SimEventLoop loop;
  static sim::SimMachine machine(loop);
  static ShareManager& engine = []() -> ShareManager& {
    ShareManager& built = machine.build();
    testPeer(built).connections().peerHostnames["peer"] = "studio";
    return built;
  }();
  machine.console.clear();
  static InSession controlled(true);
  static InSession controlling(false);
  const char* platform = size % 3 == 0 ? "windows" : size % 3 == 1 ? "linux" : "mac";

  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    const std::string message = text.substr(start, end - start);
    start = end + 1;

    checkParsers(message);
    engine.setPskEnabled(false);
    testPeer(engine).processMessage(message, "peer");
    engine.setPskEnabled(true);
    testPeer(engine).processMessage(message, "incoming-1A2B");
    controlled.receive(message, platform);
    controlling.receive(message, platform);

    // The peer awaiting trust, then the trusted one.
    engine.setPskEnabled(false);
    connectPeers(engine);
    const Kept before = kept(machine, engine);
    testPeer(engine).processMessage(message, kUntrusted);
    require(kept(machine, engine) == before);
    connectPeers(engine);
    const auto pins = testPeer(engine).trust().peerFingerprints;
    const auto savedPins = machine.settings.value("peerFingerprints");
    testPeer(engine).processMessage(message, kTrusted);
    require(testPeer(engine).trust().peerFingerprints == pins);
    require(machine.settings.value("peerFingerprints") == savedPins);
    // What either left behind (a rename, a pending request) must not carry into the next.
    testPeer(engine).resetTrustState();
    testPeer(engine).trust().published.pendingConfirmations.set({});
  }
  return 0;
}
