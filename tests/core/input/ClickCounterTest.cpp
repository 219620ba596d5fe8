/*
 * Checks ClickCounter::clickState, which turns timed mouse downs and ups into a click count. Each
 * down within 0.5 s of the last counted down, inclusive, raises the count up to 3, and a longer
 * pause restarts it at 1. Ups repeat the current count, and a count forwarded with an event is
 * returned as is without touching the counter's own state.
 */
#include "core/input/ClickCounter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lumivane {
namespace {

// This base is added to every offset, so the counter sees large absolute timestamps.
constexpr double kT = 1700000000.0;

TEST(ClickCounter, CountsDownsAtMostHalfASecondApartUpToThree) {
  struct Event {
    double at;
    bool isDown;
    std::optional<std::int64_t> forwarded;
    std::int64_t clickState;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      {"0.4 s apart, then a pause of 0.6 s",
       {{0, true, {}, 1},
        {0.4, true, {}, 2},
        {0.8, true, {}, 3},
        {1.2, true, {}, 3},
        {1.8, true, {}, 1}}},
      {"0.5 s exactly still counts", {{0, true, {}, 1}, {0.5, true, {}, 2}}},
      {"ups carry the count and do not restart the interval",
       {{0, true, {}, 1},
        {0.1, false, {}, 1},
        {0.45, true, {}, 2},
        {0.9, false, {}, 2},
        {1.0, true, {}, 1},
        {1.1, false, {}, 1}}},
      {"the sender's own count wins and leaves ours alone",
       {{0, true, {}, 1},
        {0.1, true, 7, 7},
        {0.2, false, 2, 2},
        {0.45, true, {}, 2},
        {0.6, true, {}, 3}}},
      {"an up before any down", {{0, false, {}, 1}}},
  };
  for (const auto& c : cases) {
    ClickCounter counter;
    for (const auto& e : c.events)
      EXPECT_EQ(counter.clickState(e.forwarded, e.isDown, kT + e.at), e.clickState)
          << c.name << " at " << e.at;
  }
}

}  // namespace
}  // namespace lumivane
