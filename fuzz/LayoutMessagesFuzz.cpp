// Layout and display-geometry messages come from any connected peer; none may crash, hang or
// trip a sanitizer, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/layout/LayoutSnapshotCodec.hpp"
#include "core/layout/LegacyPlacement.hpp"
#include "core/layout/TopologyRouting.hpp"
#include "core/wire/Wire.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

using namespace lumivane;

namespace {

// The engine's layout handlers on whatever a trusted peer sends, and on what an untrusted one
// sends once it is trusted: one engine for every input, its layout reset each time.
void exerciseEngine(std::string_view text) {
  // Static, so the loop, machine and engine are built once and shared by every input; whatever an
  // input can change is reset below instead.
  static sim::SimEventLoop loop;
  static sim::SimMachine machine(loop);
  static ShareManager& engine = []() -> ShareManager& {
    ShareManager& built = machine.build();
    // Both peers are connected and authenticated and present the same captured fingerprint "fp";
    // they differ only in the pins set next.
    for (const char* peer : {"peer", "stranger"}) {
      testPeer(built).addConnection(peer, std::make_shared<sim::InertConnection>());
      testPeer(built).record(peer).authenticated = true;
      testPeer(built).record(peer).capturedFingerprint = "fp";
    }
    // Only "peer" gets a pin matching its captured fingerprint, so "stranger" starts each input
    // untrusted.
    testPeer(built).trust().peerFingerprints["peer"] = "fp";
    testPeer(built).connections().peerHostnames["peer"] = "studio";
    return built;
  }();
  // Clears the console and sets the published layout, edge map and display geometry back to zero
  // or empty, so one input's layout cannot carry into the next.
  machine.console.clear();
  testPeer(engine).layout().published.layoutVersion.set(0);
  testPeer(engine).layout().published.layoutOrigin.set("");
  testPeer(engine).layout().published.myCanvasX.set(0);
  testPeer(engine).layout().published.myCanvasY.set(0);
  testPeer(engine).layout().published.topologyConfigured.set(false);
  testPeer(engine).layout().published.peerTopology.set({});
  testPeer(engine).layout().published.removedPeers.set({});
  engine.setEdgePeerMap({});
  testPeer(engine).layout().published.peerOffsets.set({});
  testPeer(engine).geometry().published.peerDisplaySizes.set({});
  testPeer(engine).geometry().published.peerScreenLayouts.set({});
  // Removes the pin that "stranger" was given at the end of the previous input, so it is untrusted
  // again while the messages arrive.
  testPeer(engine).trust().peerFingerprints.erase("stranger");

  std::size_t start = 0;
  // Splits on NUL, and the <= bound keeps the trailing piece: A, NUL, B gives A and B; A then NUL
  // gives A and an empty message; empty input gives one empty message.
  while (start <= text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string message(text.substr(start, end - start));
    start = end + 1;
    // Each message goes to both peers, the pinned one and the untrusted one.
    testPeer(engine).processMessage(message, "peer");
    testPeer(engine).processMessage(message, "stranger");
  }
  // Pins "stranger" and then releases what it sent while untrusted, so its held layout messages
  // are applied as well.
  testPeer(engine).trust().peerFingerprints["stranger"] = "fp";
  testPeer(engine).releaseHeldLayoutMessages("stranger");

  // What the user and the cursor then do with that layout.
  std::map<std::string, Point> positions{{engine.deviceId(), {0, 0}}};
  // Positions are this device at the origin plus every peer the messages placed, converted to
  // doubles.
  for (const auto& [id, entry] : engine.view().layout.peerTopology.get())
    positions[id] = {static_cast<double>(entry.x), static_cast<double>(entry.y)};
  engine.applyTopology(positions);
  engine.removePeers({"peer"});
  engine.broadcastTopology();
  for (auto edge : kAllEdges)
    engine.resolveAdjacentPeer(edge, {1919, 1079});
  engine.hasUnassignedPeers();
  testPeer(engine).migrateGhostPeerEntries("NEW", "studio");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The snapshot path decodes the machines against the sender's origin, routes the cursor through
  // the placed peers, then encodes them again.
  if (auto received = Wire::LayoutSnapshot::parse(text)) {
    if (auto machines = LayoutSnapshotCodec::parseMachines(received->machines)) {
      auto adoption = decodeLayoutSnapshot(*machines, received->origin);
      // resolveAdjacentPeer takes the placed peers as a vector of pairs, so the map's entries are
      // copied into one.
      std::vector<std::pair<std::string, TopologyEntry>> peers(adoption.placedPeers.begin(),
                                                               adoption.placedPeers.end());
      for (auto edge : kAllEdges)
        resolveAdjacentPeer({100, 100}, edge, {0, 0, 1920, 1080}, peers, 200);
      LayoutSnapshotCodec::encodeMachines(received->origin, {}, false, adoption.placedPeers,
                                          adoption.removedPeers);
    }
  }

  if (auto announcement = Wire::TopologySync::parse(text)) {
    for (auto edge : kAllEdges)
      TopologyRouting::ownPositionBeside(
          edge, {announcement->x, announcement->y, announcement->w, announcement->h, ""},
          announcement->w, announcement->h);
  }

  // These are parsed only to exercise the parsers; the results are not used.
  Wire::DisplayScreens::parse(text);
  Wire::DisplayInfo::parse(text);
  Wire::CanvasPosition::parse(text);
  if (auto layout = Wire::PeerLayout::parse(text)) {
    // An edge value outside the known edges skips the placement checks.
    if (auto edge = edgeFromRaw(layout->edge)) {
      const LegacyPlacement::Placement placement{*edge, layout->offsetX, layout->offsetY};
      // With at least 16 bytes, the first 16 become the two peer sizes as raw doubles, so zero,
      // negative, infinite and NaN sizes reach the placement math; shorter inputs keep sizes of 1
      // and 1.
      double sizes[2] = {1, 1};
      if (size >= 16) std::memcpy(sizes, data, sizeof sizes);
      LegacyPlacement::entryOffsets(placement, 1920, 1080, sizes[0], sizes[1]);
      LegacyPlacement::inferredPeerPosition(placement, {0, 0}, 1920, 1080, sizes[0], sizes[1]);
    }
  }

  exerciseEngine(text);
  return 0;
}
