#pragma once

#include <cstdint>
#include <vector>

#include "core/common/Geometry.hpp"
#include "core/input/ClickCounter.hpp"
#include "core/input/InjectedEventNumber.hpp"
#include "ports/InputEvent.hpp"

namespace lumivane {

// Replaying a controlling peer's input on this machine.
struct InjectionState {
  std::uint64_t inboundModifierFlags = 0;
  Point virtualMousePosition;
  bool remoteLeftButtonDown = false;
  bool remoteRightButtonDown = false;
  InjectedEventNumber injectedEventNumber{1};
  double lastInjectDropLogTime = 0;
  ClickCounter clicks;
  Point lastRemoteWarpPos{-9999, -9999};
  // Keys posted down and not yet up, in the order they went down; the end of a session
  // releases them last-first, so that nothing stays pressed.
  std::vector<std::uint16_t> pressedKeys;
  // The middle and side buttons held (between two copies of this edition).
  std::vector<MouseButton> pressedOtherButtons;
  double lastKeyCodeDropLogTime = 0;
};

}  // namespace lumivane
