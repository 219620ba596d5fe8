#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/Geometry.hpp"
#include "core/wire/WireSyntax.hpp"

// How the input subsystems write numbers into their log lines.
namespace lumivane::InputSupport {

// A coordinate or span truncated toward zero.
inline std::string whole(double v) {
  return std::to_string(truncatedPoints(v));
}
// "(<x>,<y>)" in whole points.
inline std::string point(Point p) {
  return "(" + whole(p.x) + "," + whole(p.y) + ")";
}
inline std::string real(double v) {
  return WireSyntax::formatReal(v);
}
inline std::string flag(bool b) {
  return b ? "true" : "false";
}
inline std::string orNil(const std::optional<std::string>& text) {
  return text ? *text : "nil";
}
// Lower-case hexadecimal without a prefix.
inline std::string hex(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v);
  return out;
}

}  // namespace lumivane::InputSupport
