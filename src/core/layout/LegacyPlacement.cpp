/*
 * Turns a legacy edge placement into canvas terms: entry offsets scaled between the two box sizes,
 * and the sender's inferred canvas position. Position sums are done in 128 bits and then checked
 * against the 64-bit canvas range.
 */
#include "core/layout/LegacyPlacement.hpp"

namespace lumivane::LegacyPlacement {

namespace {

using Wide = __int128;

bool fits(Wide value) {
  return value >= INT64_MIN && value <= INT64_MAX;
}

bool horizontalEdge(SelectedEdge edge) {
  return edge == SelectedEdge::top || edge == SelectedEdge::bottom;
}

}  // namespace

Point entryOffsets(const Placement& p, double myW, double myH, double peerW, double peerH) {
  // Example: a top edge with offX = 100, myW = 1920 and peerW = 1280 gives x = −(100 × 1920) /
  // 1280 = −150, y = 0.
  if (horizontalEdge(p.senderEdge)) return {-(p.offX * myW) / peerW, 0};
  return {0, -(p.offY * myH) / peerH};
}

std::optional<CanvasPoint> inferredPeerPosition(const Placement& p, CanvasPoint my, double myW,
                                                double myH, double peerW, double peerH) {
  Wide x = my.x, y = my.y;
  switch (p.senderEdge) {
    // The sender put this machine on its left, so the sender starts at this box's right end: x =
    // my.x + myW.
    case SelectedEdge::left:
      x += truncatedPoints(myW);
      y += truncatedPoints(myH * p.offY / peerH);
      break;
    case SelectedEdge::right:
      x -= truncatedPoints(peerW);
      y += truncatedPoints(myH * p.offY / peerH);
      break;
    // The sender put this machine above it, so the sender starts at this box's bottom: y = my.y +
    // myH.
    case SelectedEdge::top:
      x += truncatedPoints(myW * p.offX / peerW);
      y += truncatedPoints(myH);
      break;
    case SelectedEdge::bottom:
      x += truncatedPoints(myW * p.offX / peerW);
      y -= truncatedPoints(peerH);
      break;
  }
  // Offsets taken from the wire can push the sum past int64, so such a sum gives none instead of
  // wrapping.
  if (!fits(x) || !fits(y)) return std::nullopt;
  return CanvasPoint{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
}

}  // namespace lumivane::LegacyPlacement
