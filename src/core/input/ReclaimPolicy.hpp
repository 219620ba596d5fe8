#pragma once

#include <cstdint>
#include <optional>

#include "core/common/Geometry.hpp"

namespace lumivane {

// When real input on a controlled machine takes control back. The window and the sum carry
// over from one session to the next.
class ReclaimPolicy {
 public:
  // One local event as the policy sees it.
  struct Input {
    enum class Kind { keyDown, mouseMotion, mouseButtonDown, other };
    Kind kind = Kind::other;
    bool isAutorepeat = false;  // keyDown
    double dx = 0;              // mouseMotion
    double dy = 0;
    bool isWarpEcho = false;

    static Input keyDown(bool isAutorepeat) { return {Kind::keyDown, isAutorepeat, 0, 0, false}; }
    static Input mouseMotion(double dx, double dy, bool isWarpEcho) {
      return {Kind::mouseMotion, false, dx, dy, isWarpEcho};
    }
    static Input mouseButtonDown() { return {Kind::mouseButtonDown}; }
    static Input other() { return {}; }

    // A tapped event by its type (the wire's event types): motion and drags (5, 6, 7) with
    // their integer deltas, button downs (1, 3, 25), key downs (10) with the autorepeat field;
    // everything else is other.
    static Input classify(std::uint32_t eventType, std::int64_t deltaX, std::int64_t deltaY,
                          std::int64_t autorepeat, Point location, Point lastRemoteWarp);

    friend bool operator==(const Input&, const Input&) = default;
  };

  enum class Trigger { keyPress, mouseButton, mouseMotion };

  ReclaimPolicy(double armDelay, double motionWindow, double motionThreshold)
      : armDelay(armDelay), motionWindow(motionWindow), motionThreshold(motionThreshold) {}

  const double armDelay;
  const double motionWindow;
  const double motionThreshold;

  double windowStart() const { return windowStart_; }
  double accumulatedMotion() const { return moveAccum_; }

  // What, if anything, this input reclaims. Nothing counts within `armDelay` of the last
  // session switch (inclusive) or when the input is not real; then the policy is unchanged.
  // Motion is summed as |dx| + |dy| in a fixed window opened by the first counted motion after
  // the previous window expired; reaching the threshold fires and restarts the sum.
  std::optional<Trigger> evaluate(const Input& input, bool isRealUserInput,
                                  double lastControlSwitch, double now);

  // The cursor reported where injection last put it, within 1 point on both axes: the echo of
  // our own warp, not the user's motion.
  static bool isWarpEcho(Point location, Point lastRemoteWarp);

 private:
  double windowStart_ = 0;
  double moveAccum_ = 0;
};

}  // namespace lumivane
