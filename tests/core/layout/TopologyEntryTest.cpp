/*
 * Tests the JSON codec for the persisted topology map. Encoding and then decoding gives back the
 * same map. A single malformed entry makes the whole decode return nullopt. Unknown keys inside an
 * entry are skipped.
 */
#include "core/layout/TopologyEntry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumivane {
namespace {

TEST(TopologyJson, PersistedMapRoundTrips) {
  // Negative coordinates are included because peers can sit left of or above the canvas origin.
  const TopologyMap map{{"A", {-1920, 0, 1920, 1080, "a"}}, {"B", {0, -900, 1440, 900, "b"}}};
  EXPECT_EQ(TopologyJson::decodeMap(TopologyJson::encodeMap(map)), map);
  EXPECT_EQ(TopologyJson::decodeMap("{}"), TopologyMap{});
}

TEST(TopologyJson, AnyUnreadableEntrySpoilsTheWholeMap) {
  // Each text breaks one rule: a missing field, a number beyond the int64 range, a boolean, string
  // or fractional coordinate, a hostname that is not a string, an entry that is not an object, or
  // a top level that is not a JSON object.
  const char* texts[] = {
      R"({"A":{"x":1,"y":2,"w":3,"h":4}})",  // hostname required here
      R"({"A":{"x":1,"y":2,"w":3,"h":4,"hostname":"a"},"B":{"x":1}})",
      R"({"A":{"x":18446744073709551615,"y":2,"w":3,"h":4,"hostname":"a"}})",
      R"({"A":{"x":true,"y":2,"w":3,"h":4,"hostname":"a"}})",
      R"({"A": {"x": "0", "y": 0, "w": 10, "h": 10, "hostname": "a"}})",  // x is text
      R"({"A": {"x": 0.5, "y": 0, "w": 10, "h": 10, "hostname": "a"}})",  // not whole
      R"({"A": {"x": 0, "y": 0, "w": 10, "h": 10, "hostname": 7}})",
      R"({"A": 5})",
      R"([])",
      "not json",
  };
  for (const char* text : texts)
    EXPECT_EQ(TopologyJson::decodeMap(text), std::nullopt) << text;
}

TEST(TopologyJson, ExtraKeysAreIgnored) {
  auto map = TopologyJson::decodeMap(
      R"({"A": {"x": 1, "y": 2, "w": 3, "h": 4, "hostname": "a", "removed": true}})");
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("A"), (TopologyEntry{1, 2, 3, 4, "a"}));
}

}  // namespace
}  // namespace lumivane
