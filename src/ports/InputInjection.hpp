#pragma once

#include <cstdint>
#include <optional>

#include "ports/InputEvent.hpp"

namespace lumivane {

// Posting input as this program's own (the filter sees it with isOwn set) and moving, hiding
// and freezing the cursor.
class InputInjection {
 public:
  virtual ~InputInjection() = default;

  struct Mouse {
    // A button, motion or drag type.
    InputEventType type = InputEventType::mouseMoved;
    Point location;
    MouseButton button = MouseButton::left;
    std::int64_t clickState = 0;
    // Pairs a button's down with its up; 0 for plain motion.
    std::int64_t eventNumber = 0;
    std::uint64_t flags = 0;
  };
  virtual void postMouse(const Mouse& event) = 0;
  // A key of the macOS key codes going down or up.
  virtual void postKey(std::uint16_t keyCode, bool down, std::uint64_t flags) = 0;
  // A modifiers-changed event carrying `flags`.
  virtual void postModifiers(std::uint64_t flags) = 0;
  // Scrolling in lines: vertical positive is up, horizontal positive is left.
  virtual void postScroll(std::int32_t horizontal, std::int32_t vertical, std::uint64_t flags) = 0;

  // Puts the cursor at `to` without producing motion of the user's.
  virtual void warp(Point to) = 0;
  // Where the cursor is, when the platform can tell.
  virtual std::optional<Point> cursorLocation() const = 0;
  virtual void hideCursor() = 0;
  virtual void showCursor() = 0;
  // A decoupled cursor stays put however the mouse moves; the motion still reaches the
  // filter.
  virtual void setCursorCoupled(bool coupled) = 0;
};

}  // namespace lumivane
