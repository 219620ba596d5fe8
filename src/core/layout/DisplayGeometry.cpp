/*
 * Measures the box around all display frames, rebases each frame on the box's top-left corner, and
 * renders the size and rectangles as text for change signatures and logs.
 */
#include "core/layout/DisplayGeometry.hpp"

#include <algorithm>
#include <limits>

#include "core/common/DecimalText.hpp"

namespace lumivane::DisplayGeometry {

namespace {

std::string rectText(const Rect& r) {
  return std::to_string(truncatedPoints(r.x)) + "," + std::to_string(truncatedPoints(r.y)) + "," +
         std::to_string(truncatedPoints(r.w)) + "," + std::to_string(truncatedPoints(r.h));
}

std::string joinedRects(const std::vector<Rect>& rects, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (i > 0) text.append(separator);
    text += rectText(rects[i]);
  }
  return text;
}

}  // namespace

Bounds measure(const std::vector<Rect>& frames) {
  constexpr double largest = std::numeric_limits<double>::max();
  // Starting at the extreme values lets the first frame set every bound.
  Bounds b{largest, -largest, largest, -largest, {}};
  for (const auto& f : frames) {
    b.minX = std::min(b.minX, f.minX());
    b.maxX = std::max(b.maxX, f.maxX());
    b.minY = std::min(b.minY, f.minY());
    b.maxY = std::max(b.maxY, f.maxY());
  }
  for (const auto& f : frames)
    b.screenRects.push_back(Rect{f.x - b.minX, f.y - b.minY, f.w, f.h});
  return b;
}

BoxSize boxSize(double minX, double maxX, double minY, double maxY) {
  return {truncatedPoints(maxX - minX), truncatedPoints(maxY - minY)};
}

std::string signature(BoxSize box, std::string_view displayScreensMessage) {
  // For example, "3360x1080 " followed by the screens message unchanged.
  std::string text = std::to_string(box.w) + "x" + std::to_string(box.h) + " ";
  text.append(displayScreensMessage);
  return text;
}

std::string boundsLogLine(const Bounds& b) {
  using DecimalText::shortestReal;
  return "Screen Bounds (Points): X[" + shortestReal(b.minX) + " to " + shortestReal(b.maxX) +
         "], Y[" + shortestReal(b.minY) + " to " + shortestReal(b.maxY) + "]";
}

std::string localScreensLogLine(const std::vector<Rect>& rects) {
  return "Local screens (" + std::to_string(rects.size()) + "): " + joinedRects(rects, "; ");
}

}  // namespace lumivane::DisplayGeometry
