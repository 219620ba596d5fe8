/*
 * Tests LoginItemModel against a scripted login-item backend whose reads, requests, current state
 * and failure the fixture counts or sets. Unforced refreshes are throttled to one read per half
 * second on the fixture's virtual clock. A toggle re-reads the state before it decides, and a
 * failure goes to the system log at once but becomes an alert only after the launch has settled.
 */
#include "engine/LoginItemModel.hpp"

#include <gmock/gmock.h>

#include "ui/UiFixture.hpp"

namespace lumivane::ui::test {
namespace {

using State = StartupPolicy::LoginItemState;
using LoginItemModelTest = UiFixture;

TEST_F(LoginItemModelTest, OpeningTheMenuReReadsAtMostTwiceASecond) {
  const int atCreation = loginItems.reads;
  EXPECT_EQ(atCreation, 1) << "read once when made";
  // Moving a second past creation makes the next refresh read.
  loop.advance(1);
  login->refresh(false);
  // The first refresh at 1 s reads; the second, in the same instant, is throttled.
  login->refresh(false);
  loop.advance(0.4);
  // At 1.4 s only 0.4 s has passed since the last read, so this one is throttled too.
  login->refresh(false);
  EXPECT_EQ(loginItems.reads, atCreation + 1);
  loop.advance(0.1);
  // At 1.5 s a full half second has passed, so it reads.
  login->refresh(false);
  EXPECT_EQ(loginItems.reads, atCreation + 2);
  login->refresh(true);
  EXPECT_EQ(loginItems.reads, atCreation + 3) << "activation reads without the throttle";
}

TEST_F(LoginItemModelTest, NotifiesOnlyOnARealChange) {
  int changes = 0;
  auto watch = login->state().observe([&] { ++changes; });
  login->refresh(true);
  // A read that finds the same state notifies no one.
  EXPECT_EQ(changes, 0);
  loginItems.current = State::enabled;
  login->refresh(true);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(login->state().get(), State::enabled);
}

TEST_F(LoginItemModelTest, ToggleTurnsOnFromEveryStateButEnabled) {
  struct Case {
    State from;
    bool request;
  } cases[] = {
      {State::notRegistered, true}, {State::requiresApproval, true}, {State::enabled, false}};
  for (const auto& c : cases) {
    loginItems.requests.clear();
    loginItems.current = c.from;
    // The state the model last read is stale on purpose: toggle reads it again first.
    login->toggle();
    EXPECT_EQ(loginItems.requests, std::vector<bool>{c.request});
  }
}

TEST_F(LoginItemModelTest, AFailureIsLoggedAndShownOnceTheLaunchHasSettled) {
  loginItems.failure = "Could not enable Start at Login: Permission denied";
  EXPECT_EQ(login->setEnabled(true), loginItems.failure);
  EXPECT_THAT(systemLog, ::testing::ElementsAre(
                             "Lumivane: Could not enable Start at Login: Permission denied"));
  // Five seconds with the launch unfinished still gives no alert.
  loop.advance(5);
  EXPECT_TRUE(alerts.empty()) << "the launch has not finished";
  machine.finishLaunching();
  // The alert waits for the gate's settle delay after finishLaunching.
  loop.advance(LaunchGate::defaultSettleDelay);
  EXPECT_THAT(alerts, ::testing::ElementsAre(
                          "Start at Login: Could not enable Start at Login: Permission denied"));
}

}  // namespace
}  // namespace lumivane::ui::test
