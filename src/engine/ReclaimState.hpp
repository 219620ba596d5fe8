#pragma once

#include <optional>
#include <string>

#include "core/input/InputDegradedNotice.hpp"
#include "core/input/RecallHotkey.hpp"
#include "core/input/ReclaimPolicy.hpp"
#include "engine/Published.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane {

// Getting the local input back: the recall hotkey, the reclaim gesture, and secure input
// fields that block capture.
struct ReclaimState {
  struct Properties {
    Published<RecallHotkey> recallHotkey;
    Published<std::optional<std::string>> secureInputWarning;
  } published;

  ReclaimPolicy reclaimPolicy{0.75, 0.5, 40};
  Timer secureInputTimer;
  std::optional<InputDegradedNotice> inputDegradedNotice;
  bool secureInputBlockedLastTick = false;
  bool ownSecureFieldFocused = false;
  bool inputDegradedShown = false;
  std::string inputDegradedLabel;
};

}  // namespace lumivane
