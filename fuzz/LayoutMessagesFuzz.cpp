// Layout and display-geometry messages come from any connected peer; none may crash, hang or
// trip a sanitizer, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/CanvasPosition.hpp"
#include "core/DisplayGeometry.hpp"
#include "core/LayoutSnapshotCodec.hpp"
#include "core/PeerLayout.hpp"
#include "core/PositionAnnouncement.hpp"
#include "core/TopologyRouting.hpp"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto received = LayoutSnapshotCodec::parseMessageBody(text);
  if (received.status == LayoutSnapshotCodec::Received::Status::ok) {
    auto adoption = decodeLayoutSnapshot(received.machines, received.origin);
    std::vector<std::pair<std::string, TopologyEntry>> peers(adoption.placedPeers.begin(),
                                                             adoption.placedPeers.end());
    for (auto edge : kAllEdges)
      resolveAdjacentPeer({100, 100}, edge, {0, 0, 1920, 1080}, peers, 200);
    LayoutSnapshotCodec::encodeMachines(received.origin, {}, false, adoption.placedPeers,
                                        adoption.removedPeers);
  }

  if (auto announcement = PositionAnnouncement::decode(text)) {
    for (auto edge : kAllEdges)
      TopologyRouting::ownPositionBeside(
          edge, {announcement->x, announcement->y, announcement->w, announcement->h, ""},
          announcement->w, announcement->h);
  }

  DisplayGeometry::parseScreens(text);
  DisplayGeometry::parseDisplayInfo(text);
  CanvasPosition::parse(text);
  if (auto placement = PeerLayout::parse(text)) {
    double sizes[2] = {1, 1};
    if (size >= 16) std::memcpy(sizes, data, sizeof sizes);
    PeerLayout::entryOffsets(*placement, 1920, 1080, sizes[0], sizes[1]);
    PeerLayout::inferredPeerPosition(*placement, {0, 0}, 1920, 1080, sizes[0], sizes[1]);
  }
  return 0;
}
