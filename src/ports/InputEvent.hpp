#pragma once

#include <cstdint>

#include "core/common/Geometry.hpp"

namespace lumivane {

// Input in the wire's vocabulary: the macOS event types, key codes and flag bits, whatever the
// platform. Points are display points, y downward, the primary display's top-left at (0, 0).
enum class InputEventType : std::uint32_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
  // The system switched the filter off; the filter sees these only so that it can switch
  // itself back on.
  filterDisabledByTimeout = 0xFFFFFFFE,
  filterDisabledByUserInput = 0xFFFFFFFF,
};

constexpr std::uint32_t raw(InputEventType type) {
  return static_cast<std::uint32_t>(type);
}

// Mouse buttons by the wire's numbers: the "other" buttons are 2 and up.
enum class MouseButton : std::uint8_t { left = 0, right = 1, center = 2, back = 3, forward = 4 };

// Bits of the event-flags word. The device-dependent bits tell left from right.
namespace EventFlag {
inline constexpr std::uint64_t leftControl = 0x1;
inline constexpr std::uint64_t leftShift = 0x2;
inline constexpr std::uint64_t rightShift = 0x4;
inline constexpr std::uint64_t leftCommand = 0x8;
inline constexpr std::uint64_t rightCommand = 0x10;
inline constexpr std::uint64_t leftOption = 0x20;
inline constexpr std::uint64_t rightOption = 0x40;
inline constexpr std::uint64_t rightControl = 0x2000;
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
// Alt on this platform.
inline constexpr std::uint64_t option = 0x80000;
// The Super key on this platform.
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t secondaryFn = 0x800000;
}  // namespace EventFlag

// One local input event as the filter sees it.
struct InputEvent {
  InputEventType type = InputEventType::mouseMoved;
  Point location;
  // Motion in whole pixels (mouse and drag events).
  std::int64_t deltaX = 0;
  std::int64_t deltaY = 0;
  // Scrolling in lines: axis 1 vertical, axis 2 horizontal.
  std::int64_t scrollVertical = 0;
  std::int64_t scrollHorizontal = 0;
  // macOS virtual key code, for key events.
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;
  // 1 single, 2 double, 3 triple click.
  std::int64_t clickState = 0;
  bool autorepeat = false;
  // The button of a button or drag event.
  MouseButton button = MouseButton::left;
  // One of the events this program posted.
  bool isOwn = false;
  // Input from the hardware, as opposed to synthetic input of ours or of another program.
  bool isRealUserInput = true;
};

}  // namespace lumivane
