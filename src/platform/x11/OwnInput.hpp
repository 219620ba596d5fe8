#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>

#include "core/common/Geometry.hpp"

namespace lumivane::x11 {

// Recognises the input events this program posted itself, exactly.
//
// The server carries out a posting request (XTest) while it handles the request, so the
// events it causes reach this connection before anything the server does afterwards, and
// each carries the serial of that request: the serial of the last request of ours the server
// had handled when it made the event. Another program's event can carry the same serial only
// if the server made it after ours, so the first event of a request's serial and kind is ours
// and any later one is not. Events arrive in serial order, so a request whose serial has
// passed can cause no more events.
class OwnInput {
 public:
  enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion };

  // The request with `serial` posts one event of `kind` for `detail` (key code or button;
  // 0 for motion).
  // `at`: for motion to a known place, where the pointer goes (root coordinates).
  void posted(unsigned long serial, Kind kind, unsigned detail, std::optional<Point> at = {});
  // Whether an event the server delivered is one of ours; each posted event is claimed once.
  bool claim(unsigned long serial, Kind kind, unsigned detail);
  // Where the motion claimed last put the pointer, when it was posted with a place.
  std::optional<Point> lastClaimedAt() const { return lastClaimedAt_; }

  // Keys this program holds down: their repeats are ours too.
  void setKeyHeld(unsigned keycode, bool held);
  bool holdsKey(unsigned keycode) const { return heldKeys_.contains(keycode); }

 private:
  struct Entry {
    unsigned long serial;
    Kind kind;
    unsigned detail;
    std::optional<Point> at;
  };
  std::deque<Entry> pending_;
  std::optional<Point> lastClaimedAt_;
  std::set<unsigned> heldKeys_;
};

}  // namespace lumivane::x11
