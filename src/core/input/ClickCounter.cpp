/*
 * Gives a button event its click count, using the sender's when present. Otherwise it counts downs
 * here, with the count and the last down time kept across calls.
 */
#include "core/input/ClickCounter.hpp"

#include <algorithm>

namespace lumivane {

std::int64_t ClickCounter::clickState(std::optional<std::int64_t> forwarded, bool isDown,
                                      double now) {
  if (forwarded) return *forwarded;
  if (isDown) {
    // The gap is measured from the previous down. Downs at 10.0, 10.3, 10.6 and 10.9 give 1, 2, 3,
    // 3, and a down at 11.5 resets to 1.
    syntheticClickState =
        now - lastSyntheticClickTime <= interval ? std::min(syntheticClickState + 1, maxClicks) : 1;
    lastSyntheticClickTime = now;
  }
  return syntheticClickState;
}

}  // namespace lumivane
