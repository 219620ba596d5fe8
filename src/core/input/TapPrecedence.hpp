#pragma once

#include <cstdint>
#include <vector>

namespace lumivane::TapPrecedence {

// One installed input filter, as the system lists them. An adapter that cannot see other
// processes' filters reports only its own, which never needs a re-arm.
struct Tap {
  std::int32_t pid = 0;
  bool isSessionLevel = false;
  bool isFilter = false;       // may modify or drop events, not listen-only
  bool wantsKeyboard = false;  // sees key down, key up or modifier changes
  bool enabled = false;
  friend bool operator==(const Tap&, const Tap&) = default;
};

// Whether another process's enabled, session-level keyboard filter sits ahead of our first
// such filter in `taps` (the system's order), so that it can take keys before we see them.
bool needsRearm(const std::vector<Tap>& taps, std::int32_t myPid);

}  // namespace lumivane::TapPrecedence
