#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "ports/SystemEvents.hpp"

namespace lumivane::qt {

// The session's notifications on Linux: the application state of Qt's GUI application, and
// logind's PrepareForSleep signal on the D-Bus system bus.
class QtSystemEvents final : public QObject, public SystemEvents {
  Q_OBJECT

 public:
  // `log` is told, once, when there is no system bus to learn about sleep from.
  explicit QtSystemEvents(std::function<void(const std::string&)> log, QObject* parent = nullptr);

  void observeApplicationActivation(std::function<void()> handler) override;
  void observeSystemSleep(std::function<void()> handler) override;

 private slots:
  void prepareForSleep(bool starting);

 private:
  std::function<void(const std::string&)> log_;
  std::vector<std::function<void()>> activation_;
  std::vector<std::function<void()>> sleep_;
  bool activationWatched_ = false;
  bool sleepWatched_ = false;
};

}  // namespace lumivane::qt
