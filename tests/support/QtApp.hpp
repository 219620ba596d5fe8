#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>
#include <cstdlib>
#include <functional>

namespace lumivane::testing {

// The one application object of a test process, made on first use. A GUI application, so that
// tests of application activation can share it; without a display it draws off screen.
inline QCoreApplication& qtApp() {
  static int argc = 1;
  static char name[] = "lumivane-tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = [] {
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::instance();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return static_cast<QCoreApplication*>(new QGuiApplication(argc, argv));
  }();
  return *app;
}

// The one way tests run the Qt loop: processes events, deferred deletions included, until
// `done` holds or the deadline passes; true when it held.
inline bool spinUntil(const std::function<bool()>& done, double seconds = 10) {
  qtApp();
  QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
  QTimer tick;  // wakes the wait below so that the deadline is seen
  tick.start(20);
  for (;;) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (done()) return true;
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

// Runs everything already queued on the Qt loop (and the deletions it queues in turn).
inline bool drainQueuedEvents(double seconds = 10) {
  bool reached = false;
  QMetaObject::invokeMethod(
      &qtApp(), [&reached] { reached = true; }, Qt::QueuedConnection);
  return spinUntil([&] { return reached; }, seconds);
}

}  // namespace lumivane::testing
