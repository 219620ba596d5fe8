#pragma once

#include <cstdint>
#include <string>

#include "engine/Published.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane {

// Taking the local input while this machine controls another, and sending it.
struct CaptureState {
  struct Properties {
    Published<bool> accessibilityGranted{true};
    // Why the filter could not be installed, while accessibilityGranted is false.
    Published<std::string> inputCaptureReason;
    // What keeps the installed filter from working fully (the input capture's problem).
    Published<std::string> inputCaptureWarning;
  } published;

  bool inputFilterInstalled = false;
  Timer axRetryTimer;
  bool axPromptedThisLaunch = false;
  double lastMouseSendTime = 0;
  double lastScrollSendTime = 0;
  std::int64_t scrollAccumX = 0;
  std::int64_t scrollAccumY = 0;
  // Motion not sent yet because it came within the send interval: it goes with the next
  // MOUSE_DELTA, or on its own once the interval is over.
  std::int64_t motionAccumX = 0;
  std::int64_t motionAccumY = 0;
  std::uint32_t motionAccumType = 5;
  Timer motionFlushTimer;
  // The local buttons as the filter saw them go down and up.
  bool localLeftDown = false;
  bool localRightDown = false;
  double lastEdgeMissLogTime = 0;
  double lastEdgeBlockedLogTime = 0;
};

}  // namespace lumivane
