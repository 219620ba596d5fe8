#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace lumivane {

// Holds work back until the application has finished launching and then let it settle:
// modal prompts and the automatic start of sharing must not run while the launch is still
// under way. Work always runs later through `schedule`, never inside run() itself.
class LaunchGate {
 public:
  using Work = std::function<void()>;
  // Runs a piece of work on the main thread after a delay in seconds.
  using Schedule = std::function<void(double delay, Work work)>;

  static constexpr double defaultSettleDelay = 0.5;

  LaunchGate(bool isLaunched, double settleDelay, Schedule schedule);
  LaunchGate(const LaunchGate&) = delete;
  LaunchGate& operator=(const LaunchGate&) = delete;

  // After the launch: runs `work` settleDelay from now. Before it: queues `work` until
  // markLaunched().
  void run(Work work);
  // Marks the end of the launch and schedules the queued work in order; later calls do
  // nothing.
  void markLaunched();

  bool isLaunched() const { return isLaunched_; }
  bool isReady() const { return *ready_; }
  double settleDelay() const { return settleDelay_; }
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  void arm();

  bool isLaunched_;
  double settleDelay_;
  Schedule schedule_;
  std::vector<Work> pending_;
  // Shared with the arming task, which must not touch a gate that is gone.
  std::shared_ptr<bool> ready_ = std::make_shared<bool>(false);
};

}  // namespace lumivane
