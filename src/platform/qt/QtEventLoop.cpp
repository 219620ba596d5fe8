#include "platform/qt/QtEventLoop.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace lumivane::qt {

namespace {

// Owns the QTimer through a QPointer: Qt may delete the timer with its parent first.
class QtTimerControl final : public TimerControl {
 public:
  explicit QtTimerControl(QTimer* timer) : timer_(timer) {}
  void cancel() override {
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();
    }
    timer_ = nullptr;
  }
  bool isActive() const override { return timer_ && timer_->isActive(); }

 private:
  QPointer<QTimer> timer_;
};

}  // namespace

QtEventLoop::QtEventLoop(QObject* context) : context_(context) {}
QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::post(std::function<void()> fn) {
  // Qt may drop the functor on the posting thread once the loop has run it; what it holds
  // (a connection, a socket handed over from another thread) must end on the loop's thread,
  // so it is moved out and ends when the call returns.
  QMetaObject::invokeMethod(
      context_,
      [fn = std::move(fn)]() mutable {
        auto run = std::move(fn);
        run();
      },
      Qt::QueuedConnection);
}

Timer QtEventLoop::after(double seconds, std::function<void()> fn) {
  return start(seconds, false, std::move(fn));
}

Timer QtEventLoop::every(double seconds, std::function<void()> fn) {
  return start(seconds, true, std::move(fn));
}

Timer QtEventLoop::start(double seconds, bool repeating, std::function<void()> fn) {
  auto* timer = new QTimer(context_);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setSingleShot(!repeating);
  const double ms = std::max(0.0, std::round(seconds * 1000.0));
  timer->setInterval(std::chrono::milliseconds(static_cast<long long>(std::min(ms, 2e9))));
  QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, fn = std::move(fn)] {
    if (!repeating) timer->deleteLater();
    auto keep = fn;  // the callback may cancel (and so delete) its own timer
    keep();
  });
  timer->start();
  return Timer(std::make_shared<QtTimerControl>(timer));
}

double QtEventLoop::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace lumivane::qt
