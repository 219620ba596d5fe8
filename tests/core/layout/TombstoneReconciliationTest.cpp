/*
 * Checks that only an id present in both the tombstone list and the placed list is reported as
 * contradictory, and never this machine's own id.
 */
#include "core/layout/TombstoneReconciliation.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

TEST(TombstoneReconciliation, PlacedEntriesWinExceptForThisMachine) {
  using TombstoneReconciliation::contradictoryTombstones;
  EXPECT_EQ(contradictoryTombstones({"A", "B", "SELF"}, {"B", "C", "SELF"}, "SELF"),
            (std::set<std::string>{"B"}));
  EXPECT_TRUE(contradictoryTombstones({"A"}, {"B"}, "SELF").empty());
  EXPECT_TRUE(contradictoryTombstones({}, {"SELF"}, "SELF").empty());
}

}  // namespace
}  // namespace lumivane
