#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Geometry.hpp"

namespace lumivane::DisplayGeometry {

// The bounding box of the local displays and each display's rectangle inside it.
struct Bounds {
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  // Relative to the box's top-left corner, in display order.
  std::vector<Rect> screenRects;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// `frames` are in the global display space: points, origin at the primary display's top-left
// corner, y downward. With no frames the box is inverted (min above max), which every user
// treats as having no size.
Bounds measure(const std::vector<Rect>& frames);

// The box's width and height in whole points.
struct BoxSize {
  std::int64_t w = 0;
  std::int64_t h = 0;
  friend bool operator==(const BoxSize&, const BoxSize&) = default;
};
BoxSize boxSize(double minX, double maxX, double minY, double maxY);

// What a re-advertisement compares to decide whether anything changed.
std::string signature(BoxSize box, std::string_view displayScreensMessage);

// "Screen Bounds (Points): X[0.0 to 3360.0], Y[0.0 to 1080.0]"
std::string boundsLogLine(const Bounds& bounds);
// "Local screens (2): 0,0,1920,1080; 1920,0,1440,900"
std::string localScreensLogLine(const std::vector<Rect>& rects);

}  // namespace lumivane::DisplayGeometry
