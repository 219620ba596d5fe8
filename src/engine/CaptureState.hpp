#pragma once

#include <cstdint>

#include "engine/Published.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane {

// Taking the local input while this machine controls another, and sending it.
struct CaptureState {
  struct Properties {
    Published<bool> accessibilityGranted{true};
  } published;

  bool inputFilterInstalled = false;
  Timer axRetryTimer;
  bool axPromptedThisLaunch = false;
  double lastMouseSendTime = 0;
  double lastScrollSendTime = 0;
  std::int64_t scrollAccumX = 0;
  std::int64_t scrollAccumY = 0;
  double lastEdgeMissLogTime = 0;
  double lastEdgeBlockedLogTime = 0;
};

}  // namespace lumivane
