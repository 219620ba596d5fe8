#include "app/LaunchAlert.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace lumivane::app {

LaunchGate& LaunchAlert::gate() {
  static LaunchGate instance(
      false, LaunchGate::defaultSettleDelay, [](double delay, LaunchGate::Work work) {
        const auto ms =
            std::chrono::milliseconds(static_cast<long long>(std::lround(delay * 1000.0)));
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(work));
      });
  static const bool watching = [] {
    // Queued calls run once the event loop has started: the end of the launch.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { instance.markLaunched(); }, Qt::QueuedConnection);
    return true;
  }();
  (void)watching;
  return instance;
}

}  // namespace lumivane::app
