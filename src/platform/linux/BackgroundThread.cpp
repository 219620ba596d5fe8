#include "platform/linux/BackgroundThread.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace lumivane::linux_platform {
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

}  // namespace

// A lower priority alone is not enough: under EEVDF a running thread keeps the processor until
// its slice (about 1.5 ms on two processors) is used, whatever its priority, so a waking loop
// waited that long behind it. Batch threads also never preempt on waking. Not SCHED_IDLE: a
// starved idle thread holding a lock the loop needs would stall the loop for as long as the
// machine stays busy.
void makeThisThreadBackgroundWork() {
  thread_local const bool done = [] {
    const auto self = static_cast<id_t>(::gettid());
    const int nice = std::min(19, ::getpriority(PRIO_PROCESS, self) + 10);
    SchedAttr attr;
    attr.policy = SCHED_BATCH;
    attr.nice = nice;
    attr.runtime = 100'000'000;  // ns, the longest slice the kernel allows
    if (::syscall(SYS_sched_setattr, 0, &attr, 0) == 0) return true;
    return ::setpriority(PRIO_PROCESS, self, nice) == 0;
  }();
  (void)done;
}

}  // namespace lumivane::linux_platform
