#pragma once

#include <cstdint>
#include <optional>

namespace lumivane {

// Click counts for button presses whose sender gave none: downs at most 0.5 s apart count up
// to a triple click. Kept for the engine's lifetime, across sessions and buttons.
struct ClickCounter {
  static constexpr double interval = 0.5;
  static constexpr std::int64_t maxClicks = 3;

  std::int64_t syntheticClickState = 1;
  double lastSyntheticClickTime = 0;

  // The click state for a button event at `now`: the sender's own when it gave one (the count
  // is then left alone), else counted here; an up carries the current count unchanged.
  std::int64_t clickState(std::optional<std::int64_t> forwarded, bool isDown, double now);

  friend bool operator==(const ClickCounter&, const ClickCounter&) = default;
};

}  // namespace lumivane
