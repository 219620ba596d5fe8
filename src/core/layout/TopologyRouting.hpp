#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/Geometry.hpp"
#include "core/layout/SelectedEdge.hpp"
#include "core/layout/TopologyEntry.hpp"

namespace lumivane {

// The first peer in `peers` whose rectangle lies beyond `edge` of `myRect`, within
// `threshold` points of it (gap or overlap), and spans the cursor along that edge. The span
// includes the peer's near end and excludes its far end. Everything is compared in whole
// points, truncated toward zero.
std::optional<std::string> resolveAdjacentPeer(
    const Point& cursorCanvas, SelectedEdge edge, const Rect& myRect,
    const std::vector<std::pair<std::string, TopologyEntry>>& peers, std::int64_t threshold);

namespace TopologyRouting {

// Whether the canvas, rather than the edge map, routes edge crossings: this machine is
// placed and at least one connected peer is too.
bool topologyActive(bool topologyConfigured, const TopologyMap& peerTopology,
                    const std::vector<std::string>& connectedPeerIds);

// Whether some connected peer has no place in either routing model. With two peers and no
// edge assignments there is nothing to choose, so that does not count.
bool hasUnassignedPeers(const std::vector<std::string>& connectedPeerIds,
                        const std::map<SelectedEdge, std::string>& edgePeerMap,
                        bool topologyConfigured, const TopologyMap& peerTopology);

// This machine's top-left corner when `peer` lies on its `edge` side and this machine's box
// is boxW × boxH. None when the result does not fit the canvas's integer range.
std::optional<CanvasPoint> ownPositionBeside(SelectedEdge edge, const TopologyEntry& peer,
                                             std::int64_t boxW, std::int64_t boxH);

}  // namespace TopologyRouting
}  // namespace lumivane
