/*
 * Chooses a display for each heads-up window, then centres the window across that display's
 * visible frame at a fixed gap below its top. The sender indicator prefers the display whose frame
 * starts at the origin, and the degraded-input banner prefers the display under the mouse. Both
 * fall back to `main`, but only when that index is in range.
 */
#include "core/layout/HeadsUpPlacement.hpp"

namespace lumivane::HeadsUpPlacement {

namespace {
std::optional<std::size_t> valid(const std::vector<Screen>& screens,
                                 std::optional<std::size_t> index) {
  // An out-of-range fallback gives none rather than an index. For example, main = 3 with two
  // screens leaves the window where it is.
  if (index && *index < screens.size()) return index;
  return std::nullopt;
}
}  // namespace

std::optional<std::size_t> senderIndicatorScreen(const std::vector<Screen>& screens,
                                                 std::optional<std::size_t> main) {
  for (std::size_t i = 0; i < screens.size(); ++i)
    if (screens[i].frame.x == 0 && screens[i].frame.y == 0) return i;
  return valid(screens, main);
}

std::optional<std::size_t> inputDegradedBannerScreen(const std::vector<Screen>& screens,
                                                     Point mouse, std::optional<std::size_t> main) {
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const Rect& f = screens[i].frame;
    // Containment is half-open, so a mouse exactly on one display's right or bottom edge belongs
    // to the neighbour that starts there.
    if (mouse.x >= f.minX() && mouse.x < f.maxX() && mouse.y >= f.minY() && mouse.y < f.maxY())
      return i;
  }
  return valid(screens, main);
}

Point topCentre(const Rect& visible, Size size, double gap) {
  // Example: visible x=100, w=1440, y=25 with the 230×34 indicator and gap 12 gives (100 + 720 −
  // 115, 25 + 12) = (705, 37).
  return {visible.x + visible.w / 2 - size.w / 2, visible.y + gap};
}

std::optional<Point> senderIndicatorOrigin(const std::vector<Screen>& screens,
                                           std::optional<std::size_t> main) {
  const auto screen = senderIndicatorScreen(screens, main);
  if (!screen) return std::nullopt;
  return topCentre(screens[*screen].visibleFrame, senderIndicatorSize, senderIndicatorGap);
}

std::optional<Point> inputDegradedBannerOrigin(const std::vector<Screen>& screens, Point mouse,
                                               std::optional<std::size_t> main) {
  const auto screen = inputDegradedBannerScreen(screens, mouse, main);
  if (!screen) return std::nullopt;
  return topCentre(screens[*screen].visibleFrame, inputDegradedBannerSize, inputDegradedBannerGap);
}

}  // namespace lumivane::HeadsUpPlacement
