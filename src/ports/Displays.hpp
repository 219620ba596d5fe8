#pragma once

#include <functional>
#include <vector>

#include "core/common/Geometry.hpp"

namespace lumivane {

// One display, in the global display space: points, origin at the top-left corner of the
// primary display, x to the right, y downward.
struct DisplayFrame {
  Rect frame;
  // The part of the frame that panels and docks leave free.
  Rect visibleFrame;
  friend bool operator==(const DisplayFrame&, const DisplayFrame&) = default;
};

// The local displays and the pointer over them.
class Displays {
 public:
  virtual ~Displays() = default;

  // Every active display, the primary one first, the rest in the platform's order.
  virtual std::vector<DisplayFrame> displays() const = 0;
  virtual Point mouseLocation() const = 0;
  // `handler` runs on the loop's thread once per change of the display configuration, when
  // displays() already shows the new one. It replaces any earlier handler; an empty function
  // removes it.
  virtual void setChangeHandler(std::function<void()> handler) = 0;
};

}  // namespace lumivane
