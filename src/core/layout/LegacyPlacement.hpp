#pragma once

#include <optional>

#include "core/common/Geometry.hpp"
#include "core/layout/SelectedEdge.hpp"
#include "core/layout/TopologyEntry.hpp"

// Where a legacy edge placement puts the two machines, for peers that predate the shared
// canvas (the message itself is Wire::PeerLayout).
namespace lumivane::LegacyPlacement {

struct Placement {
  // The edge of the sender's screen on which the sender placed this machine; the sender
  // therefore lies on the opposite side of this machine.
  SelectedEdge senderEdge = SelectedEdge::right;
  double offX = 0;
  double offY = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The entry offset for the sender, from this machine's box size and the sender's.
Point entryOffsets(const Placement& placement, double myW, double myH, double peerW, double peerH);

// Where the sender sits on the canvas, beside this machine's box at `myPosition`. Each
// fractional term is truncated toward zero before it is added. None when the result does not
// fit the canvas's integer range.
std::optional<CanvasPoint> inferredPeerPosition(const Placement& placement, CanvasPoint myPosition,
                                                double myW, double myH, double peerW, double peerH);

}  // namespace lumivane::LegacyPlacement
