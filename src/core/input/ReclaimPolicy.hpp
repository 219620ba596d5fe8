#pragma once

namespace lumivane {

// When real input on a controlled machine takes control back. The window and the sum carry
// over from one session to the next.
class ReclaimPolicy {
 public:
  ReclaimPolicy(double armDelay, double motionWindow, double motionThreshold)
      : armDelay(armDelay), motionWindow(motionWindow), motionThreshold(motionThreshold) {}

  const double armDelay;
  const double motionWindow;
  const double motionThreshold;

  double windowStart() const { return windowStart_; }
  double accumulatedMotion() const { return moveAccum_; }

 private:
  double windowStart_ = 0;
  double moveAccum_ = 0;
};

}  // namespace lumivane
