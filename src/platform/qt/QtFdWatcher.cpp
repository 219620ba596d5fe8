/*
 * Watches one descriptor through two notifiers, one for reading and one for writing, made disabled
 * and sharing one callback through a shared_ptr. setEvents() enables just the kinds asked for, and
 * each notifier passes its own FdEvent bit to the callback. The destructor empties the shared
 * callback and schedules the notifiers for deletion, so a notification still on its way finds
 * nothing to call.
 */
#include "platform/qt/QtFdWatcher.hpp"

#include <QPointer>
#include <QSocketNotifier>

namespace lumivane::qt {

namespace {

class QtFdWatch final : public FdWatch {
 public:
  QtFdWatch(QObject* context, int fd, unsigned events, std::function<void(unsigned)> onReady)
      : onReady_(std::make_shared<std::function<void(unsigned)>>(std::move(onReady))) {
    read_ = make(context, fd, QSocketNotifier::Read, FdEvent::readable);
    write_ = make(context, fd, QSocketNotifier::Write, FdEvent::writable);
    setEvents(events);
  }

  ~QtFdWatch() override {
    *onReady_ = nullptr;  // a notification already being dispatched must not call back
    for (auto& n : {read_, write_})
      if (n) {
        n->setEnabled(false);
        n->deleteLater();  // we may be inside this notifier's own signal
      }
  }

  void setEvents(unsigned events) override {
    events_ = events;
    if (read_) read_->setEnabled(events & FdEvent::readable);
    if (write_) write_->setEnabled(events & FdEvent::writable);
  }
  unsigned events() const override { return events_; }

 private:
  QPointer<QSocketNotifier> make(QObject* context, int fd, QSocketNotifier::Type type,
                                 unsigned event) {
    auto* notifier = new QSocketNotifier(fd, type, context);
    notifier->setEnabled(false);
    // Captures the shared callback, not `this`, so a signal arriving after the watch is gone still
    // touches only live memory.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [callback = onReady_, event] {
      auto keep = *callback;  // the callback may destroy this watch
      if (keep) keep(event);
    });
    return notifier;
  }

  std::shared_ptr<std::function<void(unsigned)>> onReady_;
  QPointer<QSocketNotifier> read_;
  QPointer<QSocketNotifier> write_;
  unsigned events_ = 0;
};

}  // namespace

std::unique_ptr<FdWatch> QtFdWatcher::watch(int fd, unsigned events,
                                            std::function<void(unsigned)> onReady) {
  return std::make_unique<QtFdWatch>(context_, fd, events, std::move(onReady));
}

}  // namespace lumivane::qt
