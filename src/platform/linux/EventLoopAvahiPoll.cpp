/*
 * Implements Avahi's AvahiPoll table on top of the engine's loop. watchNew wraps each descriptor
 * in an FdWatcher watch and timeoutNew wraps each deadline in a loop timer. Each is kept in an
 * AvahiWatch or AvahiTimeout made with new and deleted in the matching free function. Readiness
 * goes through onReady, which asks poll for the exact events before calling Avahi back.
 */
#include "platform/linux/EventLoopAvahiPoll.hpp"

#include <poll.h>
#include <sys/time.h>

#include <memory>

using lumivane::EventLoop;
namespace FdEvent = lumivane::FdEvent;
using lumivane::FdWatch;
using lumivane::Timer;
using lumivane::linux_platform::EventLoopAvahiPoll;

// Holds the events Avahi wants, the events last seen and the FdWatch that reports readiness;
// deleting it also destroys that FdWatch.
struct AvahiWatch {
  int fd;
  AvahiWatchEvent wanted;
  AvahiWatchEvent happened;
  AvahiWatchCallback callback;
  void* userdata;
  std::unique_ptr<FdWatch> watch;
};

struct AvahiTimeout {
  EventLoop* loop;
  AvahiTimeoutCallback callback;
  void* userdata;
  Timer timer;
};

namespace lumivane::linux_platform {

namespace {

// Only input and output are passed to the loop; errors and hang-ups are learned from poll in
// onReady.
unsigned toFdEvents(AvahiWatchEvent events) {
  unsigned out = 0;
  if (events & AVAHI_WATCH_IN) out |= FdEvent::readable;
  if (events & AVAHI_WATCH_OUT) out |= FdEvent::writable;
  return out;
}

void onReady(AvahiWatch* w) {
  // The loop only says "readable" or "writable"; ask the descriptor what exactly happened, so
  // Avahi sees errors and hang-ups as such.
  pollfd p{w->fd, static_cast<short>(w->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_OUT)), 0};
  // When the descriptor turns out to have nothing pending, Avahi is not called.
  if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return;
  // Avahi's watch flags have the values of poll's POLLIN, POLLOUT, POLLERR and POLLHUP, so revents
  // is handed over as is; poll reports POLLERR and POLLHUP even when not asked for them.
  w->happened = static_cast<AvahiWatchEvent>(p.revents);
  // The callback may free the watch.
  w->callback(w, w->fd, w->happened, w->userdata);
}

void arm(AvahiTimeout* t, const struct timeval* tv) {
  // Any pending timer is dropped first, so re-arming never leaves two timers for one time-out; a
  // null tv leaves it disarmed.
  t->timer.cancel();
  t->timer = Timer();
  if (!tv) return;
  // Avahi's deadlines are absolute wall-clock times.
  timeval now{};
  ::gettimeofday(&now, nullptr);
  // A deadline at 105.2 s with the clock at 100.7 s gives 4.5 s; a deadline already past is
  // clamped to 0.
  double delay = static_cast<double>(tv->tv_sec - now.tv_sec) +
                 static_cast<double>(tv->tv_usec - now.tv_usec) / 1e6;
  if (delay < 0) delay = 0;
  t->timer = t->loop->after(delay, [t] {
    // Cleared before the callback because the callback may pass t to timeoutUpdate or timeoutFree.
    t->timer = Timer();
    // The callback may free or re-arm the time-out.
    t->callback(t, t->userdata);
  });
}

}  // namespace

EventLoopAvahiPoll::EventLoopAvahiPoll(EventLoop& loop, FdWatcher& watcher)
    : loop_(loop), watcher_(watcher) {
  // The static functions find this object again through api->userdata.
  api_.userdata = this;
  api_.watch_new = &EventLoopAvahiPoll::watchNew;
  api_.watch_update = &EventLoopAvahiPoll::watchUpdate;
  api_.watch_get_events = &EventLoopAvahiPoll::watchGetEvents;
  api_.watch_free = &EventLoopAvahiPoll::watchFree;
  api_.timeout_new = &EventLoopAvahiPoll::timeoutNew;
  api_.timeout_update = &EventLoopAvahiPoll::timeoutUpdate;
  api_.timeout_free = &EventLoopAvahiPoll::timeoutFree;
}

AvahiWatch* EventLoopAvahiPoll::watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                                         AvahiWatchCallback callback, void* userdata) {
  auto* self = static_cast<EventLoopAvahiPoll*>(api->userdata);
  auto* w = new AvahiWatch{fd, events, static_cast<AvahiWatchEvent>(0), callback, userdata, {}};
  w->watch = self->watcher_.watch(fd, toFdEvents(events), [w](unsigned) { onReady(w); });
  return w;
}

void EventLoopAvahiPoll::watchUpdate(AvahiWatch* w, AvahiWatchEvent events) {
  w->wanted = events;
  w->watch->setEvents(toFdEvents(events));
}

AvahiWatchEvent EventLoopAvahiPoll::watchGetEvents(AvahiWatch* w) {
  // The events from the latest onReady, zero before the first.
  return w->happened;
}

void EventLoopAvahiPoll::watchFree(AvahiWatch* w) {
  delete w;
}

AvahiTimeout* EventLoopAvahiPoll::timeoutNew(const AvahiPoll* api, const struct timeval* tv,
                                             AvahiTimeoutCallback callback, void* userdata) {
  auto* self = static_cast<EventLoopAvahiPoll*>(api->userdata);
  auto* t = new AvahiTimeout{&self->loop_, callback, userdata, {}};
  arm(t, tv);
  return t;
}

void EventLoopAvahiPoll::timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) {
  arm(t, tv);
}

void EventLoopAvahiPoll::timeoutFree(AvahiTimeout* t) {
  t->timer.cancel();
  delete t;
}

}  // namespace lumivane::linux_platform
