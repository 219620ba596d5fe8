#pragma once

#include <cstdint>

#include "core/common/Geometry.hpp"
#include "core/input/InjectedEventNumber.hpp"

namespace lumivane {

// Replaying a controlling peer's input on this machine.
struct InjectionState {
  std::uint64_t inboundModifierFlags = 0;
  Point virtualMousePosition;
  bool remoteLeftButtonDown = false;
  bool remoteRightButtonDown = false;
  InjectedEventNumber injectedEventNumber{1};
  double lastInjectDropLogTime = 0;
  double lastSyntheticClickTime = 0;
  std::int64_t syntheticClickState = 1;
  Point lastRemoteWarpPos{-9999, -9999};
};

}  // namespace lumivane
