/*
 * Tests the layout snapshot codec, where each machine is a JSON object of x, y, w, h and hostname,
 * with "removed": true for a tombstone. encodeSnapshotMachine and decodeSnapshotMachine handle one
 * member. decodeLayoutSnapshot splits a machines object into the reader's own entry, placed peers
 * and removed peers. encodeMachines and parseMachines convert the whole object to and from text
 * carried inside a Wire::LayoutSnapshot message.
 */
#include "core/layout/LayoutSnapshotCodec.hpp"

#include <gtest/gtest.h>

#include "core/wire/Wire.hpp"

namespace lumivane {
namespace {

using nlohmann::json;

// The two forms differ only by "removed": true, and both survive an encode and decode unchanged.
TEST(SnapshotMachine, EncodesThePlacedFormAndTheTombstone) {
  const TopologyEntry e{-1920, 40, 1440, 900, "studio.local"};
  EXPECT_EQ(encodeSnapshotMachine(SnapshotMachine::placed(e)),
            json::parse(R"({"x":-1920,"y":40,"w":1440,"h":900,"hostname":"studio.local"})"));
  EXPECT_EQ(encodeSnapshotMachine(SnapshotMachine::removed(e)),
            json::parse(R"({"x":-1920,"y":40,"w":1440,"h":900,"hostname":"studio.local",
                            "removed":true})"));
  for (const auto& m : {SnapshotMachine::placed(e), SnapshotMachine::removed(e)})
    EXPECT_EQ(decodeSnapshotMachine(encodeSnapshotMachine(m)), m);
}

// A tombstone needs only "removed": true and keeps each field it can read, with the rest zero or
// empty. A placed member needs four whole numbers in the signed 64-bit range, so 1.0 and 2e0 pass
// while 1.5, true, "1" and a value past that range fail. removed counts only as the JSON true.
// "removed": 1 without coordinates is therefore read as placed and fails.
TEST(SnapshotMachine, Decoding) {
  struct Case {
    const char* name;
    const char* member;
    std::optional<SnapshotMachine> expected;
  } cases[] = {
      {"tombstone without coordinates", R"({"removed":true})",
       SnapshotMachine::removed({0, 0, 0, 0, ""})},
      {"tombstone keeps what is readable", R"({"removed":true,"x":5,"w":"wide","hostname":7})",
       SnapshotMachine::removed({5, 0, 0, 0, ""})},
      {"placed without a host name", R"({"x":1,"y":2,"w":3,"h":4})",
       SnapshotMachine::placed({1, 2, 3, 4, ""})},
      {"placed missing one number", R"({"x":1,"y":2,"w":3,"hostname":"a"})", std::nullopt},
      {"removed other than true counts as placed", R"({"x":1,"y":2,"w":3,"h":4,"removed":false})",
       SnapshotMachine::placed({1, 2, 3, 4, ""})},
      {"removed as a text", R"({"x":1,"y":2,"w":3,"h":4,"removed":"true"})",
       SnapshotMachine::placed({1, 2, 3, 4, ""})},
      {"removed as a number is no tombstone", R"({"removed":1})", std::nullopt},
      {"whole number with a fraction", R"({"x":1.0,"y":2e0,"w":3,"h":4})",
       SnapshotMachine::placed({1, 2, 3, 4, ""})},
      {"real number", R"({"x":1.5,"y":2,"w":3,"h":4})", std::nullopt},
      {"boolean is no number", R"({"x":true,"y":2,"w":3,"h":4})", std::nullopt},
      {"number as text", R"({"x":"1","y":2,"w":3,"h":4})", std::nullopt},
      {"beyond the signed range", R"({"x":18446744073709551615,"y":2,"w":3,"h":4})", std::nullopt},
      {"largest signed", R"({"x":9223372036854775807,"y":-9223372036854775808,"w":3,"h":4})",
       SnapshotMachine::placed({INT64_MAX, INT64_MIN, 3, 4, ""})},
      {"not an object", R"([1,2,3,4])", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeSnapshotMachine(json::parse(c.member)), c.expected) << c.name;
}

// The reader's own id becomes selfEntry and is left out of the peers. BROKEN, which lacks numbers,
// and ODD, which is not an object, are dropped.
TEST(DecodeLayoutSnapshot, SortsMembersBySelfPlacedAndRemoved) {
  auto machines = json::parse(R"({
    "SELF": {"x":10,"y":20,"w":1920,"h":1080,"hostname":"me"},
    "A": {"x":1920,"y":0,"w":1440,"h":900,"hostname":"a"},
    "B": {"x":0,"y":0,"w":1,"h":1,"hostname":"b","removed":true},
    "BROKEN": {"x":1},
    "ODD": 5})");
  SnapshotAdoption expected;
  expected.selfEntry = SnapshotMachine::placed({10, 20, 1920, 1080, "me"});
  expected.placedPeers = {{"A", {1920, 0, 1440, 900, "a"}}};
  expected.removedPeers = {{"B", {0, 0, 1, 1, "b"}}};
  EXPECT_EQ(decodeLayoutSnapshot(machines, "SELF"), expected);

  // the same snapshot seen by A
  auto seenByA = decodeLayoutSnapshot(machines, "A");
  EXPECT_EQ(seenByA.selfEntry, SnapshotMachine::placed({1920, 0, 1440, 900, "a"}));
  EXPECT_EQ(seenByA.placedPeers.count("SELF"), 1u);
  EXPECT_EQ(seenByA.placedPeers.count("A"), 0u);

  // a machine absent from the snapshot has no self entry
  EXPECT_EQ(decodeLayoutSnapshot(machines, "OTHER").selfEntry, std::nullopt);
}

// A tombstone under the reader's own id is both the self entry and a removed peer, with its
// missing coordinates read as zero.
TEST(DecodeLayoutSnapshot, ASelfTombstoneIsAlsoARemovedPeer) {
  auto adoption =
      decodeLayoutSnapshot(json::parse(R"({"SELF":{"removed":true,"hostname":"me"}})"), "SELF");
  EXPECT_EQ(adoption.selfEntry, SnapshotMachine::removed({0, 0, 0, 0, "me"}));
  EXPECT_EQ(adoption.removedPeers, (TopologyMap{{"SELF", {0, 0, 0, 0, "me"}}}));
  EXPECT_TRUE(adoption.placedPeers.empty());
}

TEST(LayoutSnapshotCodec, LocalLayoutRoundTripsThroughAPeer) {
  const TopologyEntry self{100, 0, 1920, 1080, "me"};
  const TopologyMap placed{{"A", {2020, 0, 1440, 900, "a"}},
                           {"B", {0, 0, 5, 5, "b-old"}},
                           {"SELF", {7, 7, 7, 7, "stale"}}};
  const TopologyMap removed{{"B", {0, 0, 5, 5, "b"}},
                            {"C", {-10, -10, 1, 1, "c"}},
                            {"SELF", {1, 1, 1, 1, "stale tombstone"}}};

  // The own id is written from the self rectangle passed in, and stored placed or removed entries
  // under that id are ignored. A removed entry replaces a placed entry with the same id.
  auto text = LayoutSnapshotCodec::encodeMachines("SELF", self, false, placed, removed);
  ASSERT_TRUE(text);
  // The encoded text must contain no space or newline.
  EXPECT_EQ(text->find_first_of(" \n"), std::string::npos);
  auto adoption = decodeLayoutSnapshot(json::parse(*text), "A");
  // the own member carries the current rectangle, never the stored entries for the own id
  EXPECT_EQ(adoption.placedPeers, (TopologyMap{{"SELF", self}}));
  // a tombstone replaces a placed entry of the same id
  EXPECT_EQ(adoption.removedPeers, (TopologyMap{{"B", {0, 0, 5, 5, "b"}}, {"C", removed.at("C")}}));
  // Read by A, A's own member becomes selfEntry rather than a peer.
  EXPECT_EQ(adoption.selfEntry, SnapshotMachine::placed(placed.at("A")));

  // With the removed flag set, the own id is written as a tombstone that still carries the current
  // rectangle.
  auto selfRemoved = LayoutSnapshotCodec::encodeMachines("SELF", self, true, placed, removed);
  ASSERT_TRUE(selfRemoved);
  EXPECT_EQ(decodeLayoutSnapshot(json::parse(*selfRemoved), "A").removedPeers.at("SELF"), self);
}

TEST(LayoutSnapshotCodec, InvalidTextEncodesNothing) {
  const TopologyEntry self{0, 0, 1, 1, "bad\xFF"};
  // A host name that is not valid UTF-8 makes encodeMachines return nullopt instead of text.
  EXPECT_EQ(LayoutSnapshotCodec::encodeMachines("SELF", self, false, {}, {}), std::nullopt);
}

// parseMachines accepts only a JSON object whose members are all objects. Empty text, an array, a
// number member or an unclosed object all give nullopt.
TEST(LayoutSnapshotCodec, MachinesMustBeAnObjectOfObjects) {
  struct Case {
    const char* text;
    bool parses;
  } cases[] = {
      {"{}", true},         {"{\"A\": {\"hostname\": \"with spaces\"}}", true},
      {"", false},          {"[]", false},
      {"{\"A\":1}", false}, {"{\"A\":{}", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LayoutSnapshotCodec::parseMachines(c.text).has_value(), c.parses) << c.text;
}

// The machines JSON rides through the wire message as text and parses back unchanged, including a
// host name with a space.
TEST(LayoutSnapshotCodec, MessageRoundTrip) {
  const std::string text =
      Wire::LayoutSnapshot{12, "ABC", R"({"ABC":{"x":1,"y":2,"w":3,"h":4,"hostname":"a b"}})"}
          .build();
  auto received = Wire::LayoutSnapshot::parse(text);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->version, 12);
  EXPECT_EQ(received->origin, "ABC");
  auto machines = LayoutSnapshotCodec::parseMachines(received->machines);
  ASSERT_TRUE(machines);
  EXPECT_EQ(decodeLayoutSnapshot(*machines, "X").placedPeers.at("ABC").hostname, "a b");
}

// Uses 200000 levels of brackets. Nesting that never closes gives nullopt. Closed nesting inside
// an unknown member is skipped, so A still decodes with an empty host name.
TEST(LayoutSnapshotCodec, DeeplyNestedPeerJsonIsHandledWithoutRecursion) {
  const std::size_t depth = 200000;
  // deep nesting that never closes
  EXPECT_EQ(LayoutSnapshotCodec::parseMachines(std::string(depth, '[')), std::nullopt);
  // well-formed, inside a member that is otherwise a valid machine
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  auto machines = LayoutSnapshotCodec::parseMachines(
      "{\"A\":{\"x\":1,\"y\":2,\"w\":3,\"h\":4,\"extra\":" + nested + "}}");
  ASSERT_TRUE(machines);
  EXPECT_EQ(decodeLayoutSnapshot(*machines, "B").placedPeers.at("A"),
            (TopologyEntry{1, 2, 3, 4, ""}));
}

}  // namespace
}  // namespace lumivane
