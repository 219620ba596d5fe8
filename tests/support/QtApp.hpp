#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace lumivane::testing {

// The one application object of a test process.
inline QCoreApplication& qtApp() {
  static int argc = 1;
  static char name[] = "lumivane-tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
  return *app;
}

// Processes Qt events until `done` holds or the deadline passes; true when it held.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  qtApp();
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

}  // namespace lumivane::testing
