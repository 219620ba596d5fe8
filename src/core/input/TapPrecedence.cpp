/*
 * Finds our first enabled, session-level keyboard filter in the system's list and reports whether
 * another process's such filter comes before it. When none of ours is listed, no re-arm is needed.
 */
#include "core/input/TapPrecedence.hpp"

#include <algorithm>

namespace lumivane::TapPrecedence {

namespace {

bool isKeyboardFilter(const Tap& tap) {
  return tap.isSessionLevel && tap.isFilter && tap.wantsKeyboard && tap.enabled;
}

}  // namespace

bool needsRearm(const std::vector<Tap>& taps, std::int32_t myPid) {
  const auto ours = std::find_if(taps.begin(), taps.end(), [&](const Tap& tap) {
    return tap.pid == myPid && isKeyboardFilter(tap);
  });
  if (ours == taps.end()) return false;
  return std::any_of(taps.begin(), ours,
                     [&](const Tap& tap) { return tap.pid != myPid && isKeyboardFilter(tap); });
}

}  // namespace lumivane::TapPrecedence
