#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/common/Geometry.hpp"
#include "core/layout/SelectedEdge.hpp"
#include "core/layout/TopologyEntry.hpp"

namespace lumivane {

// The side of `myRect` on which `peerRect` lies, judged by their centres. None when the
// centres coincide; an exact diagonal counts as left or right.
std::optional<SelectedEdge> facingEdge(const Rect& myRect, const Rect& peerRect);

// `edgePeerMap` without the assignments that the canvas contradicts: a peer assigned to one
// edge whose canvas rectangle faces another. Unplaced peers, and peers centred on this
// machine, keep their assignment.
std::map<SelectedEdge, std::string> reconciledEdgePeerMap(
    const std::map<SelectedEdge, std::string>& edgePeerMap, const Rect& myRect,
    const TopologyMap& topology);

}  // namespace lumivane
