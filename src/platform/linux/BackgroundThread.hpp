#pragma once

namespace lumivane::linux_platform {

// Makes the calling thread background work: batch scheduling at a lower priority, with the
// longest slice the kernel allows. Such a thread never preempts the loop that moves the
// cursor when it wakes, and while it runs the waking loop takes the processor at once (its
// slice is the shorter one). Kernels without custom slices ignore the slice; where the policy
// cannot be set, only the priority is lowered. Once per thread; later calls do nothing.
void makeThisThreadBackgroundWork();

}  // namespace lumivane::linux_platform
