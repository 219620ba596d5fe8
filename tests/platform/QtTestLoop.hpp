#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace lumivane::testing {

// The one Qt application of a test process, made on first use.
inline QCoreApplication& qtApp() {
  static int argc = 1;
  static char name[] = "lumivane_platform_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
  return *static_cast<QCoreApplication*>(app);
}

// Runs the Qt loop until `done` holds or `seconds` pass; answers `done()`.
inline bool runUntil(const std::function<bool()>& done, double seconds) {
  qtApp();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace lumivane::testing
