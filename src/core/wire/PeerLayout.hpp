#pragma once

#include <optional>
#include <string_view>

#include "core/common/Geometry.hpp"
#include "core/layout/SelectedEdge.hpp"
#include "core/layout/TopologyEntry.hpp"

// The legacy edge placement, received from peers that predate the shared canvas.
namespace lumivane::PeerLayout {

struct Placement {
  // The edge of the sender's screen on which the sender placed this machine; the sender
  // therefore lies on the opposite side of this machine.
  SelectedEdge senderEdge = SelectedEdge::right;
  double offX = 0;
  double offY = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The text after "PEER_LAYOUT ": an edge word and two decimal numbers, more fields ignored.
std::optional<Placement> parse(std::string_view body);

// The entry offset for the sender, from this machine's box size and the sender's.
Point entryOffsets(const Placement& placement, double myW, double myH, double peerW, double peerH);

// Where the sender sits on the canvas, beside this machine's box at `myPosition`. Each
// fractional term is truncated toward zero before it is added. None when the result does not
// fit the canvas's integer range.
std::optional<CanvasPoint> inferredPeerPosition(const Placement& placement, CanvasPoint myPosition,
                                                double myW, double myH, double peerW, double peerH);

}  // namespace lumivane::PeerLayout
