/*
 * Tests LaunchGate, which holds work until the application launch is marked and then releases it
 * one settle delay later. The local Scheduler stands in for the main thread's delayed-work queue
 * with a virtual clock. Tests advance that clock explicitly, so they can check exact run times,
 * ordering and ready state. run() only ever queues work, and the gate must tolerate being
 * destroyed while its scheduled task is still queued.
 */
#include "core/shell/LaunchGate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lumivane {
namespace {

// A virtual clock with a queue of delayed work, as the main thread would run it.
class Scheduler {
 public:
  LaunchGate::Schedule schedule() {
    // Captures this, so the Scheduler must outlive every gate built on it.
    return [this](double delay, LaunchGate::Work work) {
      // Keyed by (due time, sequence), so tasks due at the same moment run in the order they were
      // scheduled.
      queue_.emplace(std::pair{now_ + delay, seq_++}, std::move(work));
    };
  }
  void advance(double seconds) {
    const double target = now_ + seconds;
    // The 1e-9 slack lets 0.49 + 0.01 reach a task due at exactly 0.5 despite floating-point
    // rounding.
    while (!queue_.empty() && queue_.begin()->first.first <= target + 1e-9) {
      // Extracted before running, so work that schedules more tasks cannot disturb the node being
      // executed.
      auto node = queue_.extract(queue_.begin());
      // The clock is set to the task's own due time, so work observes when it was meant to run.
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = target;
  }
  double now() const { return now_; }
  std::size_t queued() const { return queue_.size(); }

 private:
  double now_ = 0;
  std::size_t seq_ = 0;
  std::map<std::pair<double, std::size_t>, LaunchGate::Work> queue_;
};

// One executed work item: its label, the virtual time it ran, and whether the gate was ready then.
struct Ran {
  std::string what;
  double at;
  bool gateReady;
};

TEST(LaunchGate, WorkBeforeTheLaunchRunsInOrderOneSettleDelayAfterIt) {
  Scheduler clock;
  LaunchGate gate(false, LaunchGate::defaultSettleDelay, clock.schedule());
  std::vector<Ran> ran;
  auto record = [&](std::string what) {
    // Ready state is read inside the work, proving the gate became ready before draining, not
    // after.
    return [&, what] { ran.push_back({what, clock.now(), gate.isReady()}); };
  };

  gate.run(record("first"));
  gate.run(record("second"));
  EXPECT_EQ(gate.pendingCount(), 2u);
  EXPECT_EQ(clock.queued(), 0u) << "nothing may be scheduled before the launch";

  clock.advance(10);
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(gate.isReady());

  // Marking the launch moves pending work into one scheduled task due 0.5 s later. That is 10.5
  // here, as the later checks show.
  gate.markLaunched();
  EXPECT_EQ(gate.pendingCount(), 0u);
  EXPECT_TRUE(gate.isLaunched());
  EXPECT_FALSE(gate.isReady()) << "ready only once the launch has settled";
  clock.advance(0.49);
  EXPECT_TRUE(ran.empty());
  clock.advance(0.01);

  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].what, "first");
  EXPECT_EQ(ran[1].what, "second");
  for (const auto& r : ran) {
    EXPECT_DOUBLE_EQ(r.at, 10.5);
    EXPECT_TRUE(r.gateReady) << r.what << " ran before the gate was ready";
  }
}

TEST(LaunchGate, WorkAfterTheLaunchWaitsTheSettleDelayFromTheCall) {
  Scheduler clock;
  // Constructed already launched; by time 3 the settle delay has long passed.
  LaunchGate gate(true, LaunchGate::defaultSettleDelay, clock.schedule());
  clock.advance(3);
  EXPECT_TRUE(gate.isReady());

  double ranAt = -1;
  gate.run([&] { ranAt = clock.now(); });
  EXPECT_LT(ranAt, 0) << "run() must never perform the work itself";
  clock.advance(0.4);
  EXPECT_LT(ranAt, 0);
  clock.advance(1);
  // Due 0.5 s after the run() call at 3, not immediately.
  EXPECT_DOUBLE_EQ(ranAt, 3.5);
}

TEST(LaunchGate, MarkingTheLaunchTwiceSchedulesNothingAgain) {
  Scheduler clock;
  // Both markLaunched calls happen at time 0 with one pending item; it must run exactly once.
  LaunchGate gate(false, 0.25, clock.schedule());
  int runs = 0;
  gate.run([&] { ++runs; });
  gate.markLaunched();
  gate.markLaunched();
  clock.advance(1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(clock.queued(), 0u);
}

TEST(LaunchGate, ArmingTaskOutlivingTheGateDoesNothing) {
  Scheduler clock;
  { LaunchGate gate(true, 0.5, clock.schedule()); }
  clock.advance(1);  // would write through a dangling gate under the sanitizers
  SUCCEED();
}

}  // namespace
}  // namespace lumivane
