/*
 * Tests the simulated event loop's virtual clock, task order, timers and single-stepping. The
 * fixture starts the clock at 1000, and each recorded task logs its name with its time relative to
 * that start, so expected strings read as offsets.
 */
#include "platform/sim/SimEventLoop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::sim {
namespace {

class SimEventLoopTest : public ::testing::Test {
 protected:
  SimEventLoop loop{1000.0};
  std::vector<std::string> ran;
  auto record(std::string name) {
    return [this, name] { ran.push_back(name + "@" + std::to_string(loop.now() - 1000.0)); };
  }
};

TEST_F(SimEventLoopTest, RunsDueTasksInTimeThenSchedulingOrder) {
  loop.after(2, record("c"));
  loop.after(1, record("a"));
  loop.after(1, record("b"));
  loop.post(record("p"));
  loop.after(3, record("late"));
  loop.advance(2.5);
  // The posted task runs first at offset 0, while a and b, both due at 1, keep the order they were
  // scheduled in.
  EXPECT_EQ(ran,
            (std::vector<std::string>{"p@0.000000", "a@1.000000", "b@1.000000", "c@2.000000"}));
  // The clock ends at the requested 2.5, not at the last task run, and the task due at 3 stays
  // pending.
  EXPECT_DOUBLE_EQ(loop.now(), 1002.5);
  EXPECT_EQ(loop.pendingCount(), 1u);
}

TEST_F(SimEventLoopTest, TasksScheduledWhileAdvancingRunIfDueWithinTheSameAdvance) {
  loop.after(1, [&] {
    ran.push_back("first");
    loop.after(0.5, record("nested"));
    loop.post(record("posted"));
  });
  loop.advance(1.5);
  // The task posted from inside "first" runs at 1, before the one it scheduled for 1.5, and both
  // fall within the same advance.
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "posted@1.000000", "nested@1.500000"}));
}

TEST_F(SimEventLoopTest, CancelledTimersNeverRunAndDoNotMoveTheClock) {
  Timer t = loop.after(1, record("cancelled"));
  EXPECT_TRUE(t.isActive());
  t.cancel();
  EXPECT_FALSE(t.isActive());
  // Only a cancelled timer is left, so there is nothing to run and the clock stays at its start.
  EXPECT_FALSE(loop.runNext());
  EXPECT_DOUBLE_EQ(loop.now(), 1000.0);
  loop.advance(5);
  EXPECT_TRUE(ran.empty());
}

TEST_F(SimEventLoopTest, RepeatingTimerFiresEveryPeriodUntilItCancelsItself) {
  int fired = 0;
  Timer timer;
  // The handle is assigned before the first firing at 5, so the callback can cancel its own timer
  // on the third run at 15.
  timer = loop.every(5, [&] {
    ran.push_back(std::to_string(loop.now() - 1000.0));
    if (++fired == 3) timer.cancel();
  });
  loop.advance(100);
  EXPECT_EQ(ran, (std::vector<std::string>{"5.000000", "10.000000", "15.000000"}));
  EXPECT_FALSE(timer.isActive());
}

TEST_F(SimEventLoopTest, OneShotIsInactiveAfterItRan) {
  Timer t = loop.after(1, [] {});
  loop.advance(1);
  EXPECT_FALSE(t.isActive());
  // After running, the handle is still non-empty even though it is no longer active.
  EXPECT_TRUE(static_cast<bool>(t));
}

TEST_F(SimEventLoopTest, RunNextJumpsToTheNextDueInstant) {
  loop.after(7, record("x"));
  // Moves the clock straight to the task's time of 7 and runs it.
  EXPECT_TRUE(loop.runNext());
  EXPECT_EQ(ran, (std::vector<std::string>{"x@7.000000"}));
  EXPECT_FALSE(loop.runNext());
}

}  // namespace
}  // namespace lumivane::sim
