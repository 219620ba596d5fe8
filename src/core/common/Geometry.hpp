#pragma once

#include <cmath>
#include <cstdint>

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

// A coordinate as a whole number of points, truncated toward zero. Values beyond the 64-bit
// range saturate and NaN gives 0, so hostile or degenerate geometry never reaches undefined
// conversions.
inline std::int64_t truncatedPoints(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

}  // namespace lumivane
