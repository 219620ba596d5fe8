#pragma once

#include <functional>
#include <memory>

namespace lumivane {

// Readiness of a file descriptor.
namespace FdEvent {
inline constexpr unsigned readable = 1;
inline constexpr unsigned writable = 2;
}  // namespace FdEvent

// One watched descriptor; destroying the handle stops the watch.
class FdWatch {
 public:
  virtual ~FdWatch() = default;
  virtual void setEvents(unsigned events) = 0;
  virtual unsigned events() const = 0;
};

// Lets adapters that own sockets (the mDNS client library's bus connection) run on the
// engine's loop instead of a thread of their own.
class FdWatcher {
 public:
  virtual ~FdWatcher() = default;
  // Calls onReady(events that woke it) on the loop's thread whenever `fd` is ready for one of
  // `events`, for as long as it stays ready. An error or hang-up on the descriptor wakes a
  // readable watch. The callback may destroy its own watch.
  virtual std::unique_ptr<FdWatch> watch(int fd, unsigned events,
                                         std::function<void(unsigned)> onReady) = 0;
};

}  // namespace lumivane
