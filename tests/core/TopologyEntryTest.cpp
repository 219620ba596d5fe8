/*
 * Checks that topology maps survive a JSON round trip and that decoding fails as a whole on any
 * bad entry.
 */
#include "core/TopologyEntry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumivane {
namespace {

TEST(TopologyJson, PersistedMapRoundTrips) {
  // Negative x and y values must survive encoding unchanged.
  const TopologyMap map{{"A", {-1920, 0, 1920, 1080, "a"}}, {"B", {0, -900, 1440, 900, "b"}}};
  EXPECT_EQ(TopologyJson::decodeMap(TopologyJson::encodeMap(map)), map);
  EXPECT_EQ(TopologyJson::decodeMap("{}"), TopologyMap{});
}

TEST(TopologyJson, AnyUnreadableEntrySpoilsTheWholeMap) {
  const char* texts[] = {
      R"({"A":{"x":1,"y":2,"w":3,"h":4}})",  // hostname required here
      R"({"A":{"x":1,"y":2,"w":3,"h":4,"hostname":"a"},"B":{"x":1}})",
      R"({"A":{"x":18446744073709551615,"y":2,"w":3,"h":4,"hostname":"a"}})",
      R"({"A":{"x":true,"y":2,"w":3,"h":4,"hostname":"a"}})",
      R"([])",
      "not json",
  };
  // A missing field, an out-of-range or non-number coordinate, a non-object root or non-JSON text
  // each yields nullopt, never a partial map.
  for (const char* text : texts)
    EXPECT_EQ(TopologyJson::decodeMap(text), std::nullopt) << text;
}

}  // namespace
}  // namespace lumivane
