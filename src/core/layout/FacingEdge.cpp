/*
 * Picks which edge of this machine's rectangle faces a peer by comparing the two centres. Uses
 * that to drop edge-to-peer entries that the topology now places on another side.
 */
#include "core/layout/FacingEdge.hpp"

#include <cmath>

namespace lumivane {

std::optional<SelectedEdge> facingEdge(const Rect& myRect, const Rect& peerRect) {
  // Centre offsets: a peer centred 100 to the right and 300 up gives dx 100 and dy -300, so the
  // top edge.
  const double dx = (peerRect.x + peerRect.w / 2) - (myRect.x + myRect.w / 2);
  const double dy = (peerRect.y + peerRect.h / 2) - (myRect.y + myRect.h / 2);
  if (dx == 0 && dy == 0) return std::nullopt;
  // Vertical wins only when strictly larger, so a diagonal tie goes to right or left. dx 0 with a
  // nonzero dy goes to top or bottom.
  if (std::fabs(dy) > std::fabs(dx)) return dy < 0 ? SelectedEdge::top : SelectedEdge::bottom;
  return dx >= 0 ? SelectedEdge::right : SelectedEdge::left;
}

std::map<SelectedEdge, std::string> reconciledEdgePeerMap(
    const std::map<SelectedEdge, std::string>& edgePeerMap, const Rect& myRect,
    const TopologyMap& topology) {
  std::map<SelectedEdge, std::string> kept;
  for (const auto& [edge, id] : edgePeerMap) {
    auto placed = topology.find(id);
    if (placed != topology.end()) {
      const auto& e = placed->second;
      auto facing = facingEdge(myRect, Rect{static_cast<double>(e.x), static_cast<double>(e.y),
                                            static_cast<double>(e.w), static_cast<double>(e.h)});
      // Entries are kept when the peer is missing from the topology or shares this rectangle's
      // centre.
      if (facing && *facing != edge) continue;
    }
    kept.emplace(edge, id);
  }
  return kept;
}

}  // namespace lumivane
