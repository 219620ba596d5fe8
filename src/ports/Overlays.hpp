#pragma once

namespace lumivane {

// The dimming of the controlling machine's displays, so that the eye goes to the screen being
// driven.
class Overlays {
 public:
  virtual ~Overlays() = default;

  // Covers every display present now with one overlay; `level` is the share of brightness
  // that stays visible. The engine removes the dimming before each call.
  virtual void dimDisplays(double level) = 0;
  virtual void removeDimming() = 0;
};

}  // namespace lumivane
