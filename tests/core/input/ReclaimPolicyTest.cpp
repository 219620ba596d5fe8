/*
 * Tests ReclaimPolicy and ReclaimGate. ReclaimPolicy decides whether local input triggers a
 * reclaim, and ReclaimGate decides whether an event counts as real user input. evaluate takes an
 * Input, a real flag, the switch time and the current time, and returns a Trigger or nullopt. An
 * Input is built directly or by classify from a tapped event. Between calls the policy keeps a
 * motion window (windowStart, accumulatedMotion), so the order and timing of calls change the
 * results.
 */
#include "core/input/ReclaimPolicy.hpp"

#include <gtest/gtest.h>

#include "core/input/ReclaimGate.hpp"

namespace lumivane {
namespace {

using Input = ReclaimPolicy::Input;
using Trigger = ReclaimPolicy::Trigger;

// Wall-clock seconds, as the engine passes them: a whole second, so that 0.75 after it is exact.
constexpr double kSwitch = 1700000000.0;

// As the cases below bear out, this policy arms 0.75 s after a switch, keeps a 0.5 s motion window
// and reclaims at 40 points of motion.
ReclaimPolicy makePolicy() {
  return ReclaimPolicy(0.75, 0.5, 40);
}

// Arming is strict, so input at exactly 0.75 s still gives nothing while 0.76 s triggers. Some
// input never triggers, however late or large: input that is not real, autorepeated keys, other
// events and warp echoes. Negative deltas count by absolute size, so (-20, -20) adds 40.
TEST(ReclaimPolicy, NothingReclaimsUntilArmedOrWhenNotReal) {
  struct Case {
    const char* name;
    Input input;
    bool real;
    double sinceSwitch;
    std::optional<Trigger> trigger;
  } cases[] = {
      {"key at 0.75 s exactly", Input::keyDown(false), true, 0.75, std::nullopt},
      {"key at 0.76 s", Input::keyDown(false), true, 0.76, Trigger::keyPress},
      {"key before the switch", Input::keyDown(false), true, -5, std::nullopt},
      {"button at 0.75 s exactly", Input::mouseButtonDown(), true, 0.75, std::nullopt},
      {"button at 0.76 s", Input::mouseButtonDown(), true, 0.76, Trigger::mouseButton},
      {"burst at 0.75 s exactly", Input::mouseMotion(40, 0, false), true, 0.75, std::nullopt},
      {"burst at 0.76 s", Input::mouseMotion(40, 0, false), true, 0.76, Trigger::mouseMotion},
      {"our own key", Input::keyDown(false), false, 10, std::nullopt},
      {"our own button", Input::mouseButtonDown(), false, 10, std::nullopt},
      {"our own burst", Input::mouseMotion(400, 400, false), false, 10, std::nullopt},
      {"autorepeat", Input::keyDown(true), true, 10, std::nullopt},
      {"other", Input::other(), true, 10, std::nullopt},
      {"warp echo, however large", Input::mouseMotion(500, -500, true), true, 10, std::nullopt},
      {"negative deltas count by size", Input::mouseMotion(-20, -20, false), true, 10,
       Trigger::mouseMotion},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh policy so that motion from one case cannot carry into the next case's
    // window.
    auto policy = makePolicy();
    EXPECT_EQ(policy.evaluate(c.input, c.real, kSwitch, kSwitch + c.sinceSwitch), c.trigger)
        << c.name;
  }
}

TEST(ReclaimPolicy, RejectedInputLeavesTheWindowUntouched) {
  auto policy = makePolicy();
  const double t = kSwitch + 10;
  // Opens a window at t holding 30 points, so the checks below can see whether it moves.
  ASSERT_EQ(policy.evaluate(Input::mouseMotion(30, 0, false), true, kSwitch, t), std::nullopt);
  const Input untouching[] = {Input::mouseMotion(0, 0, false), Input::mouseMotion(9, 9, true),
                              Input::keyDown(true), Input::other()};
  for (const auto& input : untouching) {
    // Even after the window has expired, none of these opens a new one.
    EXPECT_EQ(policy.evaluate(input, true, kSwitch, t + 0.6), std::nullopt);
    EXPECT_EQ(policy.windowStart(), t);
    EXPECT_EQ(policy.accumulatedMotion(), 30);
  }
  // Neither does motion that is not real or comes too soon after a switch.
  EXPECT_EQ(policy.evaluate(Input::mouseMotion(30, 0, false), false, kSwitch, t + 0.6),
            std::nullopt);
  // This switch is at t + 0.1, so t + 0.6 is exactly 0.5 s after it and the policy is not yet
  // armed.
  EXPECT_EQ(policy.evaluate(Input::mouseMotion(30, 0, false), true, t + 0.1, t + 0.6),
            std::nullopt);
  EXPECT_EQ(policy.windowStart(), t);
  EXPECT_EQ(policy.accumulatedMotion(), 30);
}

// Motion adds |dx| + |dy| from the first motion of a window. Reaching 40 returns mouseMotion and
// zeroes the sum. Motion more than 0.5 s after windowStart starts a new window holding only
// itself. The window is fixed, not sliding, so at 0.6 s the 20 from 0 s and the 19 from 0.4 s are
// dropped together.
TEST(ReclaimPolicy, FortyPointsWithinOneWindowReclaim) {
  struct Step {
    double at;  // seconds after the first motion
    double dx, dy;
    std::optional<Trigger> trigger;
    double sumAfter;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"39 points do not, one more does and restarts the sum",
       {{0, 20, 0, std::nullopt, 20},
        {0.2, 0, -19, std::nullopt, 39},
        {0.4, 1, 0, Trigger::mouseMotion, 0},
        {0.45, 5, 5, std::nullopt, 10}}},
      {"motion at 0.5 s exactly is still in the window",
       {{0, 39, 0, std::nullopt, 39}, {0.5, 0, 1, Trigger::mouseMotion, 0}}},
      {"motion after 0.5 s opens a new window and forgets the earlier",
       {{0, 39, 0, std::nullopt, 39},
        {0.51, 1, 0, std::nullopt, 1},
        {0.9, 38, 0, std::nullopt, 39},
        {1.0, 1, 0, Trigger::mouseMotion, 0}}},
      {"the window is fixed, not sliding",
       {{0, 20, 0, std::nullopt, 20},
        {0.4, 19, 0, std::nullopt, 39},
        {0.6, 30, 0, std::nullopt, 30}}},
      {"one large step reclaims on its own", {{0, 25, 15, Trigger::mouseMotion, 0}}},
      {"fractions of a point add up",
       {{0, 39.5, 0, std::nullopt, 39.5}, {0.1, 0.25, 0.25, Trigger::mouseMotion, 0}}},
  };
  for (const auto& c : cases) {
    auto policy = makePolicy();
    // Ten seconds after the switch, so every step is armed.
    const double start = kSwitch + 10;
    for (const auto& step : c.steps) {
      EXPECT_EQ(policy.evaluate(Input::mouseMotion(step.dx, step.dy, false), true, kSwitch,
                                start + step.at),
                step.trigger)
          << c.name << " at " << step.at;
      EXPECT_EQ(policy.accumulatedMotion(), step.sumAfter) << c.name << " at " << step.at;
    }
  }
}

// The window belongs to the policy, not to one switch. After a new switch at t - 0.5, the motion
// at t + 0.4 is armed, being 0.9 s after that switch. It is also still within 0.5 s of t, so 30 +
// 10 = 40 reclaims.
TEST(ReclaimPolicy, TheWindowCarriesOverFromOneSessionToTheNext) {
  auto policy = makePolicy();
  const double t = kSwitch + 10;
  EXPECT_EQ(policy.evaluate(Input::mouseMotion(30, 0, false), true, kSwitch, t), std::nullopt);
  // A new session starts; once armed, its first motion still counts into the open window.
  EXPECT_EQ(policy.evaluate(Input::mouseMotion(10, 0, false), true, t - 0.5, t + 0.4),
            Trigger::mouseMotion);
}

// isWarpEcho holds when the location is within one point of the warp target on both axes, bounds
// included. So (101, 199) is an echo and (101.01, 200) is not.
TEST(ReclaimPolicy, WarpEchoIsWithinOnePointOnBothAxes) {
  const Point warp{100, 200};
  struct Case {
    Point location;
    bool echo;
  } cases[] = {
      {{100, 200}, true},     {{101, 201}, true},     {{99, 199}, true},
      {{101, 199}, true},     {{100.5, 200.5}, true}, {{101.01, 200}, false},
      {{100, 198.99}, false}, {{102, 202}, false},    {{-9999, -9999}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReclaimPolicy::isWarpEcho(c.location, warp), c.echo)
        << c.location.x << "," << c.location.y;
}

// classify maps each type as follows. Types 5, 6 and 7 become motion with the passed deltas, and
// the type-7 event sits within a point of the warp target, so it comes back as an echo. Types 1, 3
// and 25 become a button down. Type 10 becomes a key down, repeated when the autorepeat field is
// non-zero. The remaining listed types become other.
TEST(ReclaimPolicy, ClassifiesTappedEventsByType) {
  const Point warp{100, 100};
  const Point away{500, 500};
  struct Case {
    std::uint32_t type;
    std::int64_t autorepeat;
    Point location;
    Input input;
  } cases[] = {
      {5, 0, away, Input::mouseMotion(3, -4, false)},
      {6, 0, away, Input::mouseMotion(3, -4, false)},
      {7, 0, {101, 99}, Input::mouseMotion(3, -4, true)},
      {1, 0, away, Input::mouseButtonDown()},
      {3, 0, away, Input::mouseButtonDown()},
      {25, 0, away, Input::mouseButtonDown()},
      {10, 0, away, Input::keyDown(false)},
      {10, 1, away, Input::keyDown(true)},
      {2, 0, away, Input::other()},
      {4, 0, away, Input::other()},
      {11, 0, away, Input::other()},
      {12, 0, away, Input::other()},
      {22, 0, away, Input::other()},
      {26, 0, away, Input::other()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Input::classify(c.type, 3, -4, c.autorepeat, c.location, warp), c.input) << c.type;
}

// countsAsRealUserInput takes the event's user-data field, its source state id and this program's
// tag. In these cases input counts only when the user data differs from the tag and the state id
// is 1.
TEST(ReclaimGate, OnlyHardwareInputThatIsNotOursCounts) {
  constexpr std::int64_t tag = 0x1234567890ABCDEF;
  struct Case {
    std::int64_t userData;
    std::int64_t stateId;
    bool real;
  } cases[] = {
      {0, 1, true},        // hardware
      {tag, 1, false},     // ours, whatever the state
      {tag, 0, false},     //
      {0, 0, false},       // another program's synthetic input (private state)
      {0, -1, false},      // combined session state
      {7, 2, false},       //
      {tag + 1, 1, true},  // a tag that is not ours
      {-tag, 1, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReclaimGate::countsAsRealUserInput(c.userData, c.stateId, tag), c.real)
        << c.userData << " " << c.stateId;
}

}  // namespace
}  // namespace lumivane
