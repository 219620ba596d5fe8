#pragma once

#include <QObject>

#include "ports/EventLoop.hpp"

namespace lumivane::qt {

// The engine's loop on Qt's main event loop: QTimer for timers, queued calls for post().
class QtEventLoop final : public EventLoop {
 public:
  // Callbacks run in `context`'s thread (normally the application object).
  explicit QtEventLoop(QObject* context);
  ~QtEventLoop() override;

  void post(std::function<void()> fn) override;
  Timer after(double seconds, std::function<void()> fn) override;
  Timer every(double seconds, std::function<void()> fn) override;
  double now() const override;

 private:
  Timer start(double seconds, bool repeating, std::function<void()> fn);
  QObject* context_;
};

}  // namespace lumivane::qt
