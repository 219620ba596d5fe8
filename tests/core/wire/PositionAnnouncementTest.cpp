/*
 * Checks PositionAnnouncement, which encodes a device's id, hostname, rectangle and topology flag
 * as a compact JSON object and decodes one back.
 */
#include "core/wire/PositionAnnouncement.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumivane {
namespace {

TEST(PositionAnnouncement, SendsExactlyTheSevenKeys) {
  PositionAnnouncement a{"ID-1", "host", -1920, 0, 3360, 1080, false};
  auto text = a.encode();
  ASSERT_TRUE(text);
  // Both sides are parsed so that key order does not matter. The separate space search then checks
  // the compact form, which works because none of these values contains a space.
  EXPECT_EQ(nlohmann::json::parse(*text),
            nlohmann::json::parse(R"({"deviceId":"ID-1","hostname":"host","x":-1920,"y":0,
                                      "w":3360,"h":1080,"topologyConfigured":false})"));
  EXPECT_EQ(text->find(' '), std::string::npos);
  EXPECT_EQ(PositionAnnouncement::decode(*text), a);
}

// deviceId must be a string and x, y, w and h numbers; a number written as text is refused. A
// missing or wrongly typed hostname becomes nullopt, and topologyConfigured falls back to true.
TEST(PositionAnnouncement, Receiving) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<PositionAnnouncement> expected;
  } cases[] = {
      {"required keys only", R"({"deviceId":"P","x":1,"y":2,"w":3,"h":4})",
       PositionAnnouncement{"P", std::nullopt, 1, 2, 3, 4, true}},
      {"odd optional keys fall back", R"({"deviceId":"P","x":1,"y":2,"w":3,"h":4,
          "hostname":5,"topologyConfigured":"no"})",
       PositionAnnouncement{"P", std::nullopt, 1, 2, 3, 4, true}},
      {"extra keys ignored", R"({"deviceId":"P","x":1,"y":2,"w":3,"h":4,"z":9,"hostname":"h"})",
       PositionAnnouncement{"P", "h", 1, 2, 3, 4, true}},
      {"missing h", R"({"deviceId":"P","x":1,"y":2,"w":3})", std::nullopt},
      {"id not a text", R"({"deviceId":7,"x":1,"y":2,"w":3,"h":4})", std::nullopt},
      {"number as text", R"({"deviceId":"P","x":"1","y":2,"w":3,"h":4})", std::nullopt},
      {"not an object", R"(["deviceId"])", std::nullopt},
      {"not JSON", "deviceId=P", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PositionAnnouncement::decode(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace lumivane
