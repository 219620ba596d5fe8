#include "platform/qt/QtWorker.hpp"

#include <utility>

#include "platform/linux/BackgroundThread.hpp"

namespace lumivane::qt {

QtWorker::QtWorker(EventLoop& loop, int threads)
    : loop_(loop), pool_(std::make_unique<QThreadPool>()) {
  pool_->setMaxThreadCount(threads);
  // Idle threads go after a while; a derivation every few seconds need not keep one.
  pool_->setExpiryTimeout(30000);
}

QtWorker::~QtWorker() {
  pool_->waitForDone();
}

void QtWorker::run(std::function<void()> job, std::function<void()> done) {
  pool_->start([&loop = loop_, job = std::move(job), done = std::move(done)]() mutable {
    // Key derivations are long and can wait; the loop that moves the cursor cannot.
    linux_platform::makeThisThreadBackgroundWork();
    job();
    loop.post(std::move(done));
  });
}

}  // namespace lumivane::qt
