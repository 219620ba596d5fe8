/*
 * Tracks the modifier keys held, by Mac key code, and converts between that set and Mac event
 * flags in both directions. flags() builds an event's flag word from the held set, Caps Lock and
 * the event's own key; changesFor() works out the presses and releases that would make the held
 * set match a given flag word. The modifiers table ties each modifier's left and right key codes
 * to its generic flag and its two side bits, and both directions walk it.
 */
#include "platform/x11/MacModifiers.hpp"

#include "ports/InputEvent.hpp"

namespace lumivane::x11 {

namespace {

struct Modifier {
  std::uint16_t leftKey, rightKey;
  std::uint64_t flag, leftBit, rightBit;
};

constexpr Modifier modifiers[] = {
    {0x38, 0x3C, EventFlag::shift, EventFlag::leftShift, EventFlag::rightShift},
    {0x3B, 0x3E, EventFlag::control, EventFlag::leftControl, EventFlag::rightControl},
    {0x3A, 0x3D, EventFlag::option, EventFlag::leftOption, EventFlag::rightOption},
    {0x37, 0x36, EventFlag::command, EventFlag::leftCommand, EventFlag::rightCommand},
};

// Set on every event a Mac's keyboard or mouse produces.
constexpr std::uint64_t nonCoalesced = 0x100;

bool isKeypadKey(std::uint16_t key) {
  switch (key) {
    case 0x41:
    case 0x43:
    case 0x45:
    case 0x47:
    case 0x4B:
    case 0x4C:
    case 0x4E:
    case 0x51:
      return true;
    default:
      return (key >= 0x52 && key <= 0x59) || key == 0x5B || key == 0x5C;
  }
}

bool isArrowKey(std::uint16_t key) {
  return key >= 0x7B && key <= 0x7E;
}

// Function keys and the navigation block, which a Mac's keyboard reaches through Fn.
bool isFunctionKey(std::uint16_t key) {
  switch (key) {
    case 0x7A:
    case 0x78:
    case 0x63:
    case 0x76:
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x64:
    case 0x65:
    case 0x6D:
    case 0x67:
    case 0x6F:
    case 0x69:
    case 0x6B:
    case 0x71:
    case 0x6A:
    case 0x40:
    case 0x4F:
    case 0x50:
    case 0x5A:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x77:
    case 0x79:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool MacModifiers::isModifierKey(std::uint16_t macKey) {
  for (const auto& m : modifiers)
    if (macKey == m.leftKey || macKey == m.rightKey) return true;
  return false;
}

bool MacModifiers::update(std::uint16_t macKey, bool down) {
  if (!isModifierKey(macKey)) return false;
  if (down)
    held_.insert(macKey);
  else
    held_.erase(macKey);
  return true;
}

std::uint64_t MacModifiers::flags(std::optional<std::uint16_t> key) const {
  // Starts from the bit every Mac event carries, so even an event with nothing held has a non-zero
  // flag word.
  std::uint64_t flags = nonCoalesced;
  for (const auto& m : modifiers) {
    if (held_.contains(m.leftKey)) flags |= m.flag | m.leftBit;
    if (held_.contains(m.rightKey)) flags |= m.flag | m.rightBit;
  }
  if (capsLock_) flags |= EventFlag::capsLock;
  if (key) {
    // Arrow keys pass both tests below, so they get both the numeric-pad and the function bit.
    if (isKeypadKey(*key) || isArrowKey(*key)) flags |= EventFlag::numericPad;
    if (isFunctionKey(*key) || isArrowKey(*key)) flags |= EventFlag::secondaryFn;
  }
  return flags;
}

std::vector<std::pair<std::uint16_t, bool>> MacModifiers::changesFor(std::uint64_t flags) const {
  std::vector<std::pair<std::uint16_t, bool>> changes;
  for (const auto& m : modifiers) {
    const bool hasLeft = held_.contains(m.leftKey), hasRight = held_.contains(m.rightKey);
    bool wantLeft = false, wantRight = false;
    // With the generic flag clear, both sides are wanted up, whatever side bits the flags carry.
    if ((flags & m.flag) != 0) {
      wantLeft = (flags & m.leftBit) != 0;
      wantRight = (flags & m.rightBit) != 0;
      // Generic flag without side bits: keep the side already held, and with neither held press
      // the left key. E.g. control only, right Control held: wantLeft false, wantRight true, so no
      // change.
      if (!wantLeft && !wantRight) {
        wantLeft = hasLeft || !hasRight;
        wantRight = hasRight;
      }
    }
    if (wantLeft != hasLeft) changes.emplace_back(m.leftKey, wantLeft);
    if (wantRight != hasRight) changes.emplace_back(m.rightKey, wantRight);
  }
  return changes;
}

}  // namespace lumivane::x11
