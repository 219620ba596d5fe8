/*
 * Fans out two session notifications to lists of handlers: Qt's application state turning active,
 * and logind's PrepareForSleep signal on the D-Bus system bus. Each observe call appends its
 * handler, but only the first call hooks the source, so every later handler rides on the same
 * connection. Both slots copy the handler list before calling it, so a handler that registers
 * another one does not disturb the loop in progress.
 */
#include "platform/qt/QtSystemEvents.hpp"

#include <QDBusConnection>
#include <QDBusError>
#include <QGuiApplication>

namespace lumivane::qt {

QtSystemEvents::QtSystemEvents(std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent), log_(std::move(log)) {}

void QtSystemEvents::observeApplicationActivation(std::function<void()> handler) {
  activation_.push_back(std::move(handler));
  // Connecting again would call every handler once per connection.
  if (activationWatched_) return;
  activationWatched_ = true;
  // Only a GUI application has an application state; a headless one never becomes active.
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!gui) return;
  connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s != Qt::ApplicationActive) return;
    auto handlers = activation_;
    for (auto& h : handlers)
      h();
  });
}

void QtSystemEvents::observeSystemSleep(std::function<void()> handler) {
  sleep_.push_back(std::move(handler));
  if (sleepWatched_) return;
  sleepWatched_ = true;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected() || !bus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                         SLOT(prepareForSleep(bool)))) {
    // The flag is already set, so this is logged at most once; handlers stay registered but are
    // never called.
    if (log_)
      log_("Lumivane: no D-Bus system bus (" + bus.lastError().message().toStdString() +
           ") — control is not released when the system goes to sleep.");
  }
}

void QtSystemEvents::prepareForSleep(bool starting) {
  // The same signal announces the wake-up with false.
  if (!starting) return;
  auto handlers = sleep_;
  for (auto& h : handlers)
    h();
}

}  // namespace lumivane::qt
