#include "core/shell/LaunchGate.hpp"

#include <utility>

namespace lumivane {

LaunchGate::LaunchGate(bool isLaunched, double settleDelay, Schedule schedule)
    : isLaunched_(isLaunched), settleDelay_(settleDelay), schedule_(std::move(schedule)) {
  if (isLaunched_) arm();
}

void LaunchGate::arm() {
  schedule_(settleDelay_, [ready = std::weak_ptr<bool>(ready_)] {
    if (auto flag = ready.lock()) *flag = true;
  });
}

void LaunchGate::run(Work work) {
  if (isLaunched_)
    schedule_(settleDelay_, std::move(work));
  else
    pending_.push_back(std::move(work));
}

void LaunchGate::markLaunched() {
  if (isLaunched_) return;
  isLaunched_ = true;
  // Armed first with the same delay, so the gate is ready when the first queued item runs.
  arm();
  auto queued = std::exchange(pending_, {});
  for (auto& work : queued)
    schedule_(settleDelay_, std::move(work));
}

}  // namespace lumivane
