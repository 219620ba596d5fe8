/*
 * Turns tapped local events into reclaim triggers. classify reduces an event to an Input and marks
 * motion that lands on the last injected warp as an echo. evaluate then decides, keeping the
 * motion window's start and running sum between calls.
 */
#include "core/input/ReclaimPolicy.hpp"

#include <cmath>

namespace lumivane {

ReclaimPolicy::Input ReclaimPolicy::Input::classify(std::uint32_t eventType, std::int64_t deltaX,
                                                    std::int64_t deltaY, std::int64_t autorepeat,
                                                    Point location, Point lastRemoteWarp) {
  switch (eventType) {
    case 5:
    case 6:
    case 7:
      return mouseMotion(static_cast<double>(deltaX), static_cast<double>(deltaY),
                         ReclaimPolicy::isWarpEcho(location, lastRemoteWarp));
    case 1:
    case 3:
    case 25:
      return mouseButtonDown();
    case 10:
      return keyDown(autorepeat != 0);
    default:
      return other();
  }
}

std::optional<ReclaimPolicy::Trigger> ReclaimPolicy::evaluate(const Input& input,
                                                              bool isRealUserInput,
                                                              double lastControlSwitch,
                                                              double now) {
  // `!(x > armDelay)` also rejects a NaN difference. At exactly armDelay nothing counts yet.
  if (!isRealUserInput || !(now - lastControlSwitch > armDelay)) return std::nullopt;
  switch (input.kind) {
    case Input::Kind::keyDown:
      if (input.isAutorepeat) return std::nullopt;
      return Trigger::keyPress;
    case Input::Kind::mouseButtonDown:
      return Trigger::mouseButton;
    case Input::Kind::other:
      return std::nullopt;
    case Input::Kind::mouseMotion: {
      if (input.isWarpEcho) return std::nullopt;
      // Manhattan length: a move of (3, -4) adds 7.
      const double motion = std::abs(input.dx) + std::abs(input.dy);
      if (!(motion > 0)) return std::nullopt;
      // The window is fixed, not sliding. With motionWindow 0.5 and a window opened at 10.0,
      // motion at 10.6 opens a new one and drops the earlier sum.
      if (now - windowStart_ > motionWindow) {
        windowStart_ = now;
        moveAccum_ = 0;
      }
      moveAccum_ += motion;
      if (moveAccum_ >= motionThreshold) {
        // Only the sum restarts, not the window, so further motion in the same window must reach
        // the threshold again from zero.
        moveAccum_ = 0;
        return Trigger::mouseMotion;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool ReclaimPolicy::isWarpEcho(Point location, Point lastRemoteWarp) {
  return std::abs(location.x - lastRemoteWarp.x) <= 1 &&
         std::abs(location.y - lastRemoteWarp.y) <= 1;
}

}  // namespace lumivane
