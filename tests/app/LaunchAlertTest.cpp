#include "app/LaunchAlert.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/SimEventLoop.hpp"

namespace lumivane::app {
namespace {

// Work asked for while the process is still launching waits for the loop to start and then for
// the settle delay; work asked for later waits only for the delay.
TEST(LaunchAlertTest, HoldsWorkUntilTheLoopRunsAndTheLaunchSettles) {
  sim::SimEventLoop loop;
  LaunchAlert alert(loop);
  std::vector<std::string> ran;
  alert.gate().run([&] { ran.push_back("early"); });
  EXPECT_FALSE(alert.gate().isLaunched());

  loop.runPending();
  EXPECT_TRUE(alert.gate().isLaunched());
  EXPECT_TRUE(ran.empty());
  loop.advance(LaunchGate::defaultSettleDelay);
  EXPECT_EQ(ran, std::vector<std::string>{"early"});

  alert.gate().run([&] { ran.push_back("late"); });
  loop.runPending();
  EXPECT_EQ(ran.size(), 1u);
  loop.advance(LaunchGate::defaultSettleDelay);
  EXPECT_EQ(ran, (std::vector<std::string>{"early", "late"}));
}

TEST(LaunchAlertTest, AGateGoneBeforeTheLoopStartsIsNotTouched) {
  sim::SimEventLoop loop;
  auto alert = std::make_unique<LaunchAlert>(loop);
  alert.reset();
  loop.runPending();  // the end-of-launch mark finds nothing to mark
  SUCCEED();
}

}  // namespace
}  // namespace lumivane::app
