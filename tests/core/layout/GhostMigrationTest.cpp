/*
 * Tests GhostMigration, which finds stale machine ids left by the same host. normalizedHostname
 * lower-cases a name, non-ASCII letters included, and removes one trailing dot. ghostIds compares
 * those normalised names across a hostname map and the topology.
 */
#include "core/layout/GhostMigration.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

TEST(GhostMigration, HostNamesMatchIgnoringCaseAndOneTrailingDot) {
  struct Case {
    const char* given;
    const char* normalised;
  } cases[] = {
      {"Studio.local.", "studio.local"},
      {"studio.local..", "studio.local."},  // only one dot goes
      {"ÉCRAN", "écran"},
      {".", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GhostMigration::normalizedHostname(c.given), c.normalised) << c.given;
}

// ghostIds collects ids from both maps whose normalised name matches the given host. It leaves out
// the target id, this machine's own id, connected ids and authenticated ids. A host that
// normalises to empty matches nothing, even ids whose names are empty.
TEST(GhostMigration, GhostsAreStaleIdsOfTheSameHostThatAreNotLive) {
  const std::map<std::string, std::string> hostnames{{"OLD1", "Studio.local."},
                                                     {"NEW", "studio.local"},
                                                     {"CONNECTED", "studio.local"},
                                                     {"AUTHED", "STUDIO.LOCAL"},
                                                     {"OTHER", "desk.local"}};
  const TopologyMap topology{{"OLD2", {0, 0, 1, 1, "studio.local"}},
                             {"SELF", {0, 0, 1, 1, "studio.local"}},
                             {"OTHER2", {0, 0, 1, 1, "desk"}}};
  EXPECT_EQ(GhostMigration::ghostIds("NEW", "studio.local", "SELF", hostnames, topology,
                                     {"CONNECTED"}, {"AUTHED"}),
            (std::set<std::string>{"OLD1", "OLD2"}));
  // migrating to this machine's own id: its own entry is never a candidate
  EXPECT_EQ(GhostMigration::ghostIds("SELF", "Studio.Local.", "SELF", hostnames, topology,
                                     {"CONNECTED"}, {"AUTHED"}),
            (std::set<std::string>{"NEW", "OLD1", "OLD2"}));
  EXPECT_TRUE(
      GhostMigration::ghostIds("NEW", ".", "SELF", {{"X", ""}}, {{"Y", {0, 0, 1, 1, ""}}}, {}, {})
          .empty());
}

}  // namespace
}  // namespace lumivane
