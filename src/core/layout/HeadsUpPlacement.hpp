#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/common/Geometry.hpp"

// Where the heads-up windows go. Coordinates are points, y downward, in a display space whose
// primary display has its top-left corner at the origin.
namespace lumivane::HeadsUpPlacement {

struct Screen {
  Rect frame;
  // The frame less panels and docks.
  Rect visibleFrame;
};

inline constexpr Size senderIndicatorSize{230, 34};
inline constexpr Size inputDegradedBannerSize{460, 38};
// How far below the top of the visible area each window's top edge lies.
inline constexpr double senderIndicatorGap = 12;
inline constexpr double inputDegradedBannerGap = 56;

// The indicator's display: the first whose frame starts exactly at the origin (the primary),
// else `main`; none when there is neither.
std::optional<std::size_t> senderIndicatorScreen(const std::vector<Screen>& screens,
                                                 std::optional<std::size_t> main);
// The banner's display: the first whose frame holds `mouse`, else `main`.
std::optional<std::size_t> inputDegradedBannerScreen(const std::vector<Screen>& screens,
                                                     Point mouse, std::optional<std::size_t> main);

// The top-left corner of a window of `size` centred across `visible`, its top `gap` below it.
Point topCentre(const Rect& visible, Size size, double gap);

// Where each window's top-left corner goes; none leaves it where it is.
std::optional<Point> senderIndicatorOrigin(const std::vector<Screen>& screens,
                                           std::optional<std::size_t> main);
std::optional<Point> inputDegradedBannerOrigin(const std::vector<Screen>& screens, Point mouse,
                                               std::optional<std::size_t> main);

}  // namespace lumivane::HeadsUpPlacement
