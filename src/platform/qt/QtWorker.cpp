#include "platform/qt/QtWorker.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace lumivane::qt {
namespace {

// Key derivations are long and can wait; the loop that moves the cursor cannot. A worker
// thread yields the processor to it when both want it.
void lowerThisThreadsPriority() {
  thread_local const bool lowered = [] {
    const auto self = static_cast<id_t>(::gettid());
    return ::setpriority(PRIO_PROCESS, self,
                         std::min(19, ::getpriority(PRIO_PROCESS, self) + 10)) == 0;
  }();
  (void)lowered;
}

}  // namespace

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
    lowerThisThreadsPriority();
    job();
    loop.post(std::move(done));
  });
}

}  // namespace lumivane::qt
