#pragma once

#include <cstdint>
#include <memory>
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

  // What only the clipboard's queue reads and writes. Jobs hold it themselves, so one still
  // queued when the engine goes finds it.
  struct OnQueue {
    std::int64_t lastChangeCount = 0;
  };

  Timer clipboardTimer;
  std::shared_ptr<OnQueue> pasteboard = std::make_shared<OnQueue>();
  std::optional<std::string> lastReceivedContent;
  // The log says once that there is no clipboard to share.
  bool unavailableLogged = false;
};

}  // namespace lumivane
