/*
 * Keeps the events this program posted in a queue ordered by serial and matches each delivered
 * event against it by serial, kind and detail; it also records the key codes this program holds
 * down.
 */
#include "platform/x11/OwnInput.hpp"

namespace lumivane::x11 {

void OwnInput::posted(unsigned long serial, Kind kind, unsigned detail, std::optional<Point> at) {
  pending_.push_back({serial, kind, detail, at});
}

bool OwnInput::claim(unsigned long serial, Kind kind, unsigned detail) {
  // Entries with an older serial can cause no more events, so they are dropped; this needs
  // posted() called in serial order.
  while (!pending_.empty() && pending_.front().serial < serial)
    pending_.pop_front();
  for (auto it = pending_.begin(); it != pending_.end() && it->serial == serial; ++it) {
    if (it->kind == kind && it->detail == detail) {
      lastClaimedAt_ = it->at;
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

void OwnInput::setKeyHeld(unsigned keycode, bool held) {
  if (held)
    heldKeys_.insert(keycode);
  else
    heldKeys_.erase(keycode);
}

}  // namespace lumivane::x11
