#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/Published.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane {

// Sharing the clipboard text with the connected peers.
struct ClipboardState {
  struct Properties {
    Published<bool> clipboardSyncEnabled{true};
  } published;

  Timer clipboardTimer;
  std::int64_t lastChangeCount = 0;
  std::optional<std::string> lastReceivedContent;
};

}  // namespace lumivane
