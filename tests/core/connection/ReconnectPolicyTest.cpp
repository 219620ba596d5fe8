#include "core/connection/ReconnectPolicy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lumivane {
namespace {

using namespace ReconnectPolicy;

// Follows the schedule the way the reconnection loop does: each attempt is scheduled when the
// previous one fires. Returns the delays until the schedule gives up or `limit` is reached.
std::vector<double> delaysUntil(double limit, bool advertisedAfterDeadline) {
  std::vector<double> delays;
  double elapsed = 0;
  for (std::int64_t attempt = 0; elapsed <= limit; ++attempt) {
    auto delay = nextDelay(attempt, elapsed, elapsed <= deadline || advertisedAfterDeadline);
    if (!delay) break;
    delays.push_back(*delay);
    elapsed += *delay;
  }
  return delays;
}

TEST(ReconnectPolicy, BacksOffThenPollsEvery30SecondsThenEveryMinuteWhileAdvertised) {
  auto delays = delaysUntil(800, true);
  std::vector<double> expected = {2, 5, 10, 20};
  double elapsed = 37;
  while (elapsed <= 600) {  // 30 s steps until the first drop is more than 600 s back
    expected.push_back(30);
    elapsed += 30;
  }
  while (elapsed <= 800) {
    expected.push_back(60);
    elapsed += 60;
  }
  EXPECT_EQ(delays, expected);
  EXPECT_EQ(expected[expected.size() - 5], 30);  // 30 s at 577, which lands at 607
}

TEST(ReconnectPolicy, GivesUpPastTheDeadlineOnceNoLongerAdvertised) {
  auto delays = delaysUntil(5000, false);
  double total = 0;
  for (double d : delays)
    total += d;
  EXPECT_GT(total, 600);
  EXPECT_EQ(delays.back(), 30);
  EXPECT_EQ(nextDelay(40, 600.5, false), std::nullopt);
  EXPECT_EQ(nextDelay(40, 600, false), 30);  // "more than 600"
  EXPECT_EQ(nextDelay(0, 601, true), 60);
}

TEST(ReconnectPolicy, DelayTable) {
  struct Case {
    std::int64_t attempt;
    double expected;
  } cases[] = {{0, 2}, {1, 5}, {2, 10}, {3, 20}, {4, 30}, {99, 30}, {-1, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(nextDelay(c.attempt, 0, false), c.expected) << c.attempt;
}

TEST(ReconnectPolicy, TheLowerIdentifierWaits12SecondsBeforeRedialling) {
  const char* low = "11111111-0000-0000-0000-000000000000";
  const char* high = "EEEEEEEE-0000-0000-0000-000000000000";
  // This copy has the greater identifier: it redials at once.
  EXPECT_TRUE(mayRedial(low, high, 0));
  // The lower one defers the attempts at 2 and 7 s and dials at 17 s.
  EXPECT_FALSE(mayRedial(high, low, 2));
  EXPECT_FALSE(mayRedial(high, low, 7));
  EXPECT_FALSE(mayRedial(high, low, 11.99));
  EXPECT_TRUE(mayRedial(high, low, 12));
  EXPECT_TRUE(mayRedial(high, low, 17));
}

}  // namespace
}  // namespace lumivane
