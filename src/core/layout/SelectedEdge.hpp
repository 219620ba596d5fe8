#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lumivane {

// One side of a display area; the order of allCases is the order edges are tried in.
enum class SelectedEdge { left, right, top, bottom };

inline constexpr std::array<SelectedEdge, 4> kAllEdges = {SelectedEdge::left, SelectedEdge::right,
                                                          SelectedEdge::top, SelectedEdge::bottom};

constexpr std::string_view rawValue(SelectedEdge edge) {
  switch (edge) {
    case SelectedEdge::left:
      return "Left";
    case SelectedEdge::right:
      return "Right";
    case SelectedEdge::top:
      return "Top";
    case SelectedEdge::bottom:
      return "Bottom";
  }
  return "Right";
}

constexpr std::optional<SelectedEdge> edgeFromRaw(std::string_view raw) {
  for (auto edge : kAllEdges)
    if (rawValue(edge) == raw) return edge;
  return std::nullopt;
}

// The side facing `edge` across the gap between two rectangles.
constexpr SelectedEdge oppositeEdge(SelectedEdge edge) {
  switch (edge) {
    case SelectedEdge::left:
      return SelectedEdge::right;
    case SelectedEdge::right:
      return SelectedEdge::left;
    case SelectedEdge::top:
      return SelectedEdge::bottom;
    case SelectedEdge::bottom:
      return SelectedEdge::top;
  }
  return SelectedEdge::left;
}

}  // namespace lumivane
