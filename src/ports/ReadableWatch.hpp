#pragma once

#include <functional>
#include <memory>

namespace lumivane {

// How an adapter that reads a file descriptor (an X connection, a daemon socket) joins the
// event loop: `onReadable` runs on the loop's thread whenever `fd` has data, until the
// returned token is dropped. Adapters take it from the wiring; the engine never sees it.
using WatchReadable =
    std::function<std::shared_ptr<void>(int fd, std::function<void()> onReadable)>;

}  // namespace lumivane
