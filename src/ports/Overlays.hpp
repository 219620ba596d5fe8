#pragma once

namespace lumivane {

// The dimming of the controlling machine's displays, so that the eye goes to the screen being
// driven.
class Overlays {
 public:
  virtual ~Overlays() = default;

  // Covers every display; `level` is the share of brightness that stays visible.
  virtual void dimDisplays(double level) = 0;
  virtual void removeDimming() = 0;
};

}  // namespace lumivane
