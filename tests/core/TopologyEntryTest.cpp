#include "core/TopologyEntry.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

TEST(TopologyJson, PersistedMapRoundTrips) {
  TopologyMap map{{"A", {0, 0, 1440, 900, "alpha"}},
                  {"B", {-1920, -200, 1920, 1080, "b\xC3\xA9ta"}}};
  EXPECT_EQ(TopologyJson::decodeMap(TopologyJson::encodeMap(map)), map);
  EXPECT_EQ(TopologyJson::decodeMap("{}"), TopologyMap{});
}

TEST(TopologyJson, AnyFaultGivesNothing) {
  const char* bad[] = {
      "not json",
      "[]",
      R"({"A": {"x": 0, "y": 0, "w": 10, "h": 10}})",                     // no hostname
      R"({"A": {"x": "0", "y": 0, "w": 10, "h": 10, "hostname": "a"}})",  // x is text
      R"({"A": {"x": 0.5, "y": 0, "w": 10, "h": 10, "hostname": "a"}})",  // not whole
      R"({"A": {"x": 0, "y": 0, "w": 10, "h": 10, "hostname": 7}})",
      R"({"A": 5})",
  };
  for (const char* text : bad)
    EXPECT_EQ(TopologyJson::decodeMap(text), std::nullopt) << text;
}

TEST(TopologyJson, ExtraKeysAreIgnored) {
  auto map = TopologyJson::decodeMap(
      R"({"A": {"x": 1, "y": 2, "w": 3, "h": 4, "hostname": "a", "removed": true}})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("A"), (TopologyEntry{1, 2, 3, 4, "a"}));
}

}  // namespace
}  // namespace lumivane
