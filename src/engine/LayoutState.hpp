#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/common/Geometry.hpp"
#include "core/layout/SelectedEdge.hpp"
#include "core/layout/TopologyEntry.hpp"
#include "engine/HeldLayoutMessages.hpp"
#include "engine/Published.hpp"

namespace lumivane {

// Where the machines sit: the edge map, the shared canvas and its version.
struct LayoutState {
  struct Properties {
    Published<std::map<SelectedEdge, std::string>> edgePeerMap;
    Published<SelectedEdge> selectedEdge{SelectedEdge::right};
    Published<std::map<std::string, Point>> peerOffsets;
    Published<std::int64_t> myCanvasX{0};
    Published<std::int64_t> myCanvasY{0};
    Published<TopologyMap> peerTopology;
    Published<TopologyMap> removedPeers;
    Published<bool> topologyConfigured{false};
    Published<std::int64_t> layoutVersion{0};
    Published<std::string> layoutOrigin;
    Published<bool> layoutSheetOpen{false};
    Published<bool> showLayoutEditorRequest{false};
  } published;

  // Layout messages of peers awaiting the user's trust, by connection key.
  std::map<std::string, HeldLayoutMessages> held;
};

}  // namespace lumivane
