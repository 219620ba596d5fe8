/*
 * Holds the canvas routing rules: which peer an edge crossing reaches, whether the canvas or the
 * edge map routes, whether some connected peer has no route, and where this machine goes beside a
 * peer. Peer coordinates arrive over the network, so each sum is formed in 128 bits.
 */
#include "core/layout/TopologyRouting.hpp"

#include <algorithm>

namespace lumivane {

namespace {

// Peer rectangles come from the network; sums of two 64-bit coordinates must not overflow.
using Wide = __int128;

Wide distance(Wide a, Wide b) {
  // An absolute difference treats a gap and an overlap of the same size alike. For example, a far
  // edge at −10 against minX = 0 is 10.
  return a > b ? a - b : b - a;
}

bool fits(Wide value) {
  return value >= INT64_MIN && value <= INT64_MAX;
}

}  // namespace

std::optional<std::string> resolveAdjacentPeer(
    const Point& cursorCanvas, SelectedEdge edge, const Rect& myRect,
    const std::vector<std::pair<std::string, TopologyEntry>>& peers, std::int64_t threshold) {
  const Wide minX = truncatedPoints(myRect.x), minY = truncatedPoints(myRect.y);
  const Wide maxX = minX + truncatedPoints(myRect.w), maxY = minY + truncatedPoints(myRect.h);
  const Wide cursorX = truncatedPoints(cursorCanvas.x), cursorY = truncatedPoints(cursorCanvas.y);

  for (const auto& [id, e] : peers) {
    const Wide x = e.x, y = e.y, farX = x + e.w, farY = y + e.h;
    Wide d = 0;
    bool spans = false;
    switch (edge) {
      case SelectedEdge::left:
        d = distance(farX, minX);
        // For left and right edges the peer must cover the cursor's row: y ≤ cursorY < y + h.
        spans = y <= cursorY && cursorY < farY;
        break;
      case SelectedEdge::right:
        d = distance(x, maxX);
        spans = y <= cursorY && cursorY < farY;
        break;
      case SelectedEdge::top:
        d = distance(farY, minY);
        // For top and bottom edges the peer must cover the cursor's column instead.
        spans = x <= cursorX && cursorX < farX;
        break;
      case SelectedEdge::bottom:
        d = distance(y, maxY);
        spans = x <= cursorX && cursorX < farX;
        break;
    }
    // The peers are tried in vector order and the first hit wins, so the caller's order settles
    // any ties.
    if (d <= threshold && spans) return id;
  }
  return std::nullopt;
}

namespace TopologyRouting {

bool topologyActive(bool topologyConfigured, const TopologyMap& peerTopology,
                    const std::vector<std::string>& connectedPeerIds) {
  // Returns false when any input is empty, before scanning.
  if (!topologyConfigured || peerTopology.empty() || connectedPeerIds.empty()) return false;
  return std::any_of(connectedPeerIds.begin(), connectedPeerIds.end(),
                     [&](const std::string& id) { return peerTopology.count(id) > 0; });
}

bool hasUnassignedPeers(const std::vector<std::string>& connectedPeerIds,
                        const std::map<SelectedEdge, std::string>& edgePeerMap,
                        bool topologyConfigured, const TopologyMap& peerTopology) {
  const auto n = connectedPeerIds.size();
  // With zero or one connected peer there is never a choice to make.
  if (n < 2) return false;
  if (n == 2 && edgePeerMap.empty()) return false;
  return std::any_of(connectedPeerIds.begin(), connectedPeerIds.end(), [&](const auto& id) {
    // A topology entry counts as a place only while this machine's topology is configured.
    const bool placed = topologyConfigured && peerTopology.count(id) > 0;
    const bool assigned = std::any_of(edgePeerMap.begin(), edgePeerMap.end(),
                                      [&](const auto& entry) { return entry.second == id; });
    return !placed && !assigned;
  });
}

std::optional<CanvasPoint> ownPositionBeside(SelectedEdge edge, const TopologyEntry& peer,
                                             std::int64_t boxW, std::int64_t boxH) {
  Wide x = peer.x, y = peer.y;
  switch (edge) {
    // The peer lies to the left, so this machine starts at its right end. For example, peer x = 0,
    // w = 1920 gives x = 1920.
    case SelectedEdge::left:
      x += peer.w;
      break;
    case SelectedEdge::right:
      // The peer lies to the right, so this machine ends at the peer's x and starts boxW before
      // it.
      x -= boxW;
      break;
    case SelectedEdge::top:
      y += peer.h;
      break;
    case SelectedEdge::bottom:
      y -= boxH;
      break;
  }
  // 64-bit inputs can overflow when added, so the result is range-checked before narrowing.
  if (!fits(x) || !fits(y)) return std::nullopt;
  return CanvasPoint{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
}

}  // namespace TopologyRouting
}  // namespace lumivane
