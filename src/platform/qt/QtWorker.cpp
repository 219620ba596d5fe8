#include "platform/qt/QtWorker.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace lumivane::qt {
namespace {

// What sched_setattr(2) takes; glibc has no wrapper for it yet.
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;  // for the fair policies: the slice, where the kernel takes one
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};

// Key derivations are long and can wait; the loop that moves the cursor cannot. A worker
// thread runs as batch work with a lower priority and a long slice: a lower priority alone
// still let a job that had the processor finish its slice (about 1.5 ms) before the waking loop
// got it back, where a shorter slice than the job's lets the loop in at once. Kernels without
// custom slices ignore it; without sched_setattr only the priority is lowered.
void lowerThisThreadsPriority() {
  thread_local const bool lowered = [] {
    const auto self = static_cast<id_t>(::gettid());
    const int nice = std::min(19, ::getpriority(PRIO_PROCESS, self) + 10);
    SchedAttr attr;
    attr.policy = SCHED_BATCH;
    attr.nice = nice;
    attr.runtime = 100'000'000;  // ns, the longest slice the kernel allows
    if (::syscall(SYS_sched_setattr, 0, &attr, 0) == 0) return true;
    return ::setpriority(PRIO_PROCESS, self, nice) == 0;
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
