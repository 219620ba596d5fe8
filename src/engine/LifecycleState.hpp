#pragma once

#include <optional>
#include <string>

#include "engine/Published.hpp"

namespace lumivane {

// Whether sharing runs, what the status line says, and the diagnostic log's switch.
struct LifecycleState {
  struct Properties {
    Published<bool> isRunning{false};
    Published<std::string> connectionStatus{"Disconnected"};
    Published<std::optional<std::string>> currentLogPath;
    Published<bool> isDebugMode{false};
  } published;

  bool sharingActiveAtLaunch = false;
  bool sharingActive = false;
};

}  // namespace lumivane
