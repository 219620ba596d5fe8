#include "core/layout/LayoutVersion.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

TEST(LayoutSnapshotIsNewer, VersionFirstThenTheHigherOrigin) {
  struct Case {
    std::int64_t vi;
    const char* oi;
    std::int64_t vc;
    const char* oc;
    bool newer;
  } cases[] = {
      {2, "A", 1, "Z", true},
      {1, "Z", 2, "A", false},
      {1, "ANY", 0, "", true},  // any versioned layout beats an unversioned machine
      {3, "B", 3, "B", false},  // the same layout: nothing to adopt
      {3, "B", 3, "A", true},
      {3, "A", 3, "B", false},
      {3, "AB", 3, "A", true},  // a longer text with the same start sorts after
      {-1, "Z", 0, "", false},
      {INT64_MAX, "A", INT64_MIN, "Z", true},
      // ordered by scalar value, not by signed bytes: U+00E9 sorts after ASCII 'z'
      {5, "\xC3\xA9", 5, "z", true},
      {5, "z", 5, "\xC3\xA9", false},
      // U+1F600 (four bytes) sorts after U+FFFD (three bytes)
      {5, "\xF0\x9F\x98\x80", 5, "\xEF\xBF\xBD", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(layoutSnapshotIsNewer(c.vi, c.oi, c.vc, c.oc), c.newer)
        << c.vi << " " << c.oi << " vs " << c.vc << " " << c.oc;
}

TEST(LayoutSnapshotIsNewer, TwoMachinesWithTheSameVersionAgreeOnOneWinner) {
  const char* origins[] = {"11111111-AAAA", "99999999-0000", "F0000000-0000"};
  for (const char* a : origins)
    for (const char* b : origins) {
      if (std::string_view(a) == b) continue;
      // exactly one side adopts the other's layout
      EXPECT_NE(layoutSnapshotIsNewer(4, a, 4, b), layoutSnapshotIsNewer(4, b, 4, a)) << a << b;
    }
}

}  // namespace
}  // namespace lumivane
