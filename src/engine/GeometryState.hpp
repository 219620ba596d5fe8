/*
 * Display geometry the interface reads (alignment offset, remote offsets and size, per-peer
 * display maps), alongside unpublished cached bounds and screen rectangles, a debounce timer and
 * the geometry text last sent to peers.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/common/Geometry.hpp"
#include "engine/Published.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane {

// The local displays as last measured, and the displays of the peers.
struct GeometryState {
  struct Properties {
    Published<double> displayAlignmentOffset{0};
    Published<double> remoteOffsetX{0};
    Published<double> remoteOffsetY{0};
    Published<std::int64_t> remoteDisplayW{0};
    Published<std::int64_t> remoteDisplayH{0};
    // Keyed by connection key; when a connection is renamed to the peer's identifier, its entries
    // move to the new key.
    Published<std::map<std::string, Size>> peerDisplaySizes;
    Published<std::map<std::string, std::vector<Rect>>> peerScreenLayouts;
  } published;

  double cachedMinX = 0, cachedMaxX = 0, cachedMinY = 0, cachedMaxY = 0;
  std::vector<Rect> cachedScreenRects;
  Timer displayChangeDebounce;
  std::string lastAdvertisedGeometry;
};

}  // namespace lumivane
