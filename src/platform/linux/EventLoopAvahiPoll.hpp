#pragma once

#include <avahi-common/watch.h>

#include "ports/EventLoop.hpp"
#include "ports/FdWatcher.hpp"

namespace lumivane::linux_platform {

// Runs the Avahi client library on the engine's event loop: its descriptor watches become
// FdWatcher watches and its time-outs loop timers, so every Avahi callback arrives on the
// loop's thread. Must outlive every Avahi object created on it.
class EventLoopAvahiPoll {
 public:
  EventLoopAvahiPoll(EventLoop& loop, FdWatcher& watcher);
  EventLoopAvahiPoll(const EventLoopAvahiPoll&) = delete;
  EventLoopAvahiPoll& operator=(const EventLoopAvahiPoll&) = delete;

  const AvahiPoll* api() const { return &api_; }

 private:
  static AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                              AvahiWatchCallback callback, void* userdata);
  static void watchUpdate(AvahiWatch* w, AvahiWatchEvent events);
  static AvahiWatchEvent watchGetEvents(AvahiWatch* w);
  static void watchFree(AvahiWatch* w);
  static AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv,
                                  AvahiTimeoutCallback callback, void* userdata);
  static void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv);
  static void timeoutFree(AvahiTimeout* t);

  EventLoop& loop_;
  FdWatcher& watcher_;
  AvahiPoll api_;
};

}  // namespace lumivane::linux_platform
