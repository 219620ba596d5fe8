#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace lumivane::x11 {

// The modifier keys held, in the wire's vocabulary (macOS key codes and event flags), so that
// events carry the flags a Mac would put on them and posted flags become key presses.
class MacModifiers {
 public:
  static bool isModifierKey(std::uint16_t macKey);

  // A modifier key went down or up; other keys leave the state alone. False for them.
  bool update(std::uint16_t macKey, bool down);
  void setCapsLock(bool on) { capsLock_ = on; }
  bool capsLock() const { return capsLock_; }
  const std::set<std::uint16_t>& held() const { return held_; }
  void clear() { held_.clear(); }

  // The flags of an event while this state holds: the modifiers with their left and right
  // bits, Caps Lock, and for the key of a key event the numeric-pad and function bits a Mac
  // sets on keypad, arrow and function keys.
  std::uint64_t flags(std::optional<std::uint16_t> key = std::nullopt) const;

  // The presses (true) and releases (false) of modifier keys that make the held keys agree
  // with `flags`. A modifier without its left or right bit keeps the side already held, or
  // takes the left key.
  std::vector<std::pair<std::uint16_t, bool>> changesFor(std::uint64_t flags) const;

 private:
  std::set<std::uint16_t> held_;
  bool capsLock_ = false;
};

}  // namespace lumivane::x11
