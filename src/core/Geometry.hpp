/*
 * Plain point, size and rectangle values in display points with y growing downward, compared
 * member by member; a rectangle's far edges are its origin plus its width or height.
 */
#pragma once

namespace lumivane {

// Display coordinates in points, y downward.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double w = 0;
  double h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + w; }
  double maxY() const { return y + h; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace lumivane
