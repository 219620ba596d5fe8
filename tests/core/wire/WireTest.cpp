/*
 * Checks the Wire message layer end to end. classify picks a message kind from the keyword at the
 * start of a text, each message type's parse reads its fields from the whole text, and its build
 * writes the text back. The tables list both accepted and refused forms, showing which fields must
 * be exact, which are kept as received and which are ignored. The WireBuild tests fix the exact
 * texts builders must produce and check that each parser reads back what its builder writes.
 */
#include "core/wire/Wire.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumivane {
namespace {

using namespace Wire;
using std::nullopt;

// 32 hex digits, the 16-byte salt length AuthChallenge requires; also used as a proof of the wrong
// length.
const std::string kSalt = "00112233445566778899aabbccddeeff";
// 64 hex digits of mixed case, the 32-byte length required of both the challenge nonce and the
// response proof.
const std::string kNonce = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
// An id in the hyphenated UUID layout, used both as a device id and as a control target.
const std::string kId = "0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B";

// Keywords that carry no fields match only the whole text, so a trailing space makes the text
// unknown. Keywords that take fields match the keyword plus one space, even with nothing after it;
// AUTH_CHALLENGE with a bare space is still classified, and its parser refuses it later.
// RELEASE_CONTROL is accepted both bare and with fields, but not as the start of a longer word.
// Matching is case-sensitive and anchored at the first byte.
TEST(WireClassify, RecognisesKeywordsInOrderAndExactly) {
  struct Case {
    std::string message;
    Kind kind;
  } cases[] = {
      {"LIVENESS_PROBE", Kind::livenessProbe},
      {"LIVENESS_PROBE ", Kind::unknown},
      {"AUTH_CHALLENGE v2 a b", Kind::authChallenge},
      {"AUTH_CHALLENGE ", Kind::authChallenge},
      {"AUTH_CHALLENGE", Kind::unknown},
      {"AUTH_RESPONSE v2 a", Kind::authResponse},
      {"PEER_HELLO " + kId, Kind::peerHello},
      {"PEER_HELLO", Kind::unknown},
      {"PEER_READY", Kind::peerReady},
      {"PEER_READY now", Kind::unknown},
      {"DISPLAY_INFO 1920 1080", Kind::displayInfo},
      {"DISPLAY_SCREENS 0,0,1,1", Kind::displayScreens},
      {"LAYOUT_SNAPSHOT 1 o {}", Kind::layoutSnapshot},
      {"TOPOLOGY_SYNC {}", Kind::topologySync},
      {"CANVAS_POSITION 0 0", Kind::canvasPosition},
      // the space after the keyword keeps the acknowledgement out of the request's rule
      {"TAKE_CONTROL Right 1 2", Kind::takeControl},
      {"TAKE_CONTROL ", Kind::takeControl},
      {"TAKE_CONTROL", Kind::unknown},
      {"TAKE_CONTROL_ACK", Kind::takeControlAck},
      {"TAKE_CONTROL_ACK ", Kind::unknown},
      {"PANIC_RESET", Kind::panicReset},
      {"RELEASE_CONTROL", Kind::releaseControl},
      {"RELEASE_CONTROL 0.5 0.5", Kind::releaseControl},
      {"RELEASE_CONTROL_X", Kind::unknown},
      {"PEER_LAYOUT Left 0 0", Kind::peerLayout},
      {"FORWARD id Left 0 0", Kind::forward},
      {"REMOTE_LOG x", Kind::remoteLog},
      {"CLIPBOARD_TEXT ", Kind::clipboardText},
      {"CLIPBOARD_TEXT", Kind::unknown},
      {"MOUSE_DELTA 5 1 1", Kind::mouseDelta},
      {"MOUSE_BUTTON 1 0 0", Kind::mouseButton},
      {"KEY 10 0 0", Kind::key},
      {"KEYS 10 0 0", Kind::unknown},
      {"FLAGS 12 0", Kind::flags},
      // only a text that decodes is a notice; the others fall through to the end
      {"INPUT_DEGRADED secure_input", Kind::inputDegraded},
      {"INPUT_DEGRADED", Kind::unknown},
      {"INPUT_DEGRADED   ", Kind::unknown},
      {"INPUT_RESTORED", Kind::inputRestored},
      {"SCROLL 22 0 -3", Kind::scroll},
      {"PING", Kind::ping},
      {"PING ", Kind::unknown},
      {"ping", Kind::unknown},
      {" PING", Kind::unknown},
      {"CURSOR_CENTER", Kind::cursorCenter},
      {"PONG", Kind::pong},
      {"", Kind::unknown},
      {"HELLO", Kind::unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(name(classify(c.message)), name(c.kind)) << c.message;
}

// The version word must be exactly lowercase v2, followed by one space, the 32-digit salt, one
// space and the 64-digit nonce, with nothing after. A doubled space, or one digit too many or too
// few, is enough to refuse it.
TEST(WireAuth, ChallengeNeedsV2AndExactHexLengths) {
  struct Case {
    std::string message;
    std::optional<AuthChallenge> parsed;
  } cases[] = {
      {"AUTH_CHALLENGE v2 " + kSalt + " " + kNonce, AuthChallenge{kSalt, kNonce}},
      {"AUTH_CHALLENGE v1 " + kSalt + " " + kNonce, nullopt},
      {"AUTH_CHALLENGE V2 " + kSalt + " " + kNonce, nullopt},
      {"AUTH_CHALLENGE v2 " + kSalt + " " + kNonce + " extra", nullopt},
      {"AUTH_CHALLENGE v2 " + kSalt + " " + kNonce + " ", nullopt},
      {"AUTH_CHALLENGE v2 " + kSalt, nullopt},
      {"AUTH_CHALLENGE v2 " + kSalt.substr(1) + " " + kNonce, nullopt},
      {"AUTH_CHALLENGE v2 " + kSalt + "0 " + kNonce, nullopt},
      {"AUTH_CHALLENGE v2 " + kSalt + " " + kNonce.substr(0, 63) + "g", nullopt},
      {"AUTH_CHALLENGE v2  " + kSalt + " " + kNonce, nullopt},
      {"AUTH_CHALLENGE " + kSalt + " " + kNonce, nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AuthChallenge::parse(c.message), c.parsed) << c.message;
}

// The proof must be 64 hex digits, so the 32-digit salt is refused. v2 is required exactly as in
// the challenge.
TEST(WireAuth, ResponseNeedsV2AndAThirtyTwoByteProof) {
  struct Case {
    std::string message;
    std::optional<AuthResponse> parsed;
  } cases[] = {
      {"AUTH_RESPONSE v2 " + kNonce, AuthResponse{kNonce}},
      {"AUTH_RESPONSE v2 " + kSalt, nullopt},
      {"AUTH_RESPONSE v2 " + kNonce + " x", nullopt},
      {"AUTH_RESPONSE v3 " + kNonce, nullopt},
      {"AUTH_RESPONSE " + kNonce, nullopt},
      {"AUTH_RESPONSE v2", nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AuthResponse::parse(c.message), c.parsed) << c.message;
}

// The id is the only required field and must not be empty. The hostname and platform are optional;
// the hostname is kept as empty text when a space follows the id, and fields after the third are
// dropped.
TEST(WirePeerHello, ReadsOneToThreeFieldsAndIgnoresTheRest) {
  struct Case {
    std::string message;
    std::optional<PeerHello> parsed;
  } cases[] = {
      {"PEER_HELLO " + kId + " studio mac", PeerHello{kId, "studio", "mac"}},
      {"PEER_HELLO " + kId + " studio", PeerHello{kId, "studio", nullopt}},
      {"PEER_HELLO " + kId, PeerHello{kId, nullopt, nullopt}},
      {"PEER_HELLO " + kId + " studio windows extra more", PeerHello{kId, "studio", "windows"}},
      {"PEER_HELLO " + kId + " ", PeerHello{kId, "", nullopt}},
      {"PEER_HELLO " + kId + "  linux", PeerHello{kId, "", "linux"}},
      {"PEER_HELLO ", nullopt},
      {"PEER_HELLO  studio", nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PeerHello::parse(c.message), c.parsed) << c.message;
}

// Both fields must be decimal integers of at least 1 within int64 range, with no fraction even
// when it is .0. Fields after the second are ignored.
TEST(WireGeometry, DisplayInfoNeedsTwoIntegersOfAtLeastOne) {
  struct Case {
    std::string message;
    std::optional<DisplayInfo> parsed;
  } cases[] = {
      {"DISPLAY_INFO 1920 1080", DisplayInfo{1920, 1080}},
      {"DISPLAY_INFO 1 1", DisplayInfo{1, 1}},
      {"DISPLAY_INFO +3840 1080 trailing", DisplayInfo{3840, 1080}},
      {"DISPLAY_INFO 9223372036854775807 1", DisplayInfo{INT64_MAX, 1}},
      {"DISPLAY_INFO 0 1080", nullopt},
      {"DISPLAY_INFO 1920 -1", nullopt},
      {"DISPLAY_INFO 1920", nullopt},
      {"DISPLAY_INFO 1920.5 1080", nullopt},
      {"DISPLAY_INFO 1920.0 1080", nullopt},
      // two spaces make an empty second field, which is no number
      {"DISPLAY_INFO 1920  1080", nullopt},
      {"DISPLAY_INFO  1920 1080", nullopt},
      {"DISPLAY_INFO ", nullopt},
      {"DISPLAY_INFO 9223372036854775808 1", nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DisplayInfo::parse(c.message), c.parsed) << c.message;
}

// Rects are separated by ';', and each must have exactly four integer fields with a width of at
// least 1. A bad rect is skipped on its own, and the message is refused only when no valid rect is
// left, as with 0,0,0,1080 alone.
TEST(WireGeometry, DisplayScreensKeepsOnlyValidRects) {
  using R = std::vector<ScreenRect>;
  struct Case {
    std::string message;
    std::optional<R> screens;
  } cases[] = {
      {"DISPLAY_SCREENS 0,0,1920,1080;1920,-200,2560,1440",
       R{{0, 0, 1920, 1080}, {1920, -200, 2560, 1440}}},
      {"DISPLAY_SCREENS 0,0,1920,1080;1920,0,1440,900",
       R{{0, 0, 1920, 1080}, {1920, 0, 1440, 900}}},
      {"DISPLAY_SCREENS +0,-0,1,1", R{{0, 0, 1, 1}}},
      {"DISPLAY_SCREENS -1440,+10,1440,900", R{{-1440, 10, 1440, 900}}},
      {"DISPLAY_SCREENS 0,0,0,1080", nullopt},  // the only rect has no width
      {"DISPLAY_SCREENS 0,0,0,1080;5,5,10,10", R{{5, 5, 10, 10}}},
      {"DISPLAY_SCREENS 0,0,1920;0,0,1,1,1;x,0,1,1;0,0,1, 1;;0,0,2,2", R{{0, 0, 2, 2}}},
      {"DISPLAY_SCREENS 0,0,1920,1080;a,0,5,5", R{{0, 0, 1920, 1080}}},
      {"DISPLAY_SCREENS 0,0,5,5;;1,1,-2,2;1,1,2", R{{0, 0, 5, 5}}},
      {"DISPLAY_SCREENS 0,0,5,5,5", nullopt},
      {"DISPLAY_SCREENS  0,0,5,5", nullopt},
      {"DISPLAY_SCREENS 0,0,1.5,1", nullopt},
      {"DISPLAY_SCREENS 0,0,99999999999999999999,5", nullopt},
      {"DISPLAY_SCREENS ", nullopt},
      {"DISPLAY_SCREENS 0,0,1,1;", R{{0, 0, 1, 1}}},
  };
  for (const auto& c : cases) {
    auto parsed = DisplayScreens::parse(c.message);
    // Presence is asserted first, so the lists are compared only when both sides hold one.
    ASSERT_EQ(parsed.has_value(), c.screens.has_value()) << c.message;
    if (parsed) {
      EXPECT_EQ(parsed->screens, *c.screens) << c.message;
    }
  }
  // listText returns everything after the keyword unchecked, bad entries included.
  EXPECT_EQ(DisplayScreens::listText("DISPLAY_SCREENS 0,0,1,1;bad"), "0,0,1,1;bad");
}

// x, y, w and h must be whole numbers in int64 range, though the JSON may spell them with a
// fraction or exponent such as 1920.0 or 1e3. hostname and topologyConfigured are optional and
// become nullopt when missing or of the wrong type. Extra keys, spacing and key order do not
// matter.
TEST(WireLayout, TopologySyncNeedsAnIdAndFourIntegers) {
  struct Case {
    std::string json;
    std::optional<TopologySync> parsed;
  } cases[] = {
      {R"({"deviceId":"A","x":-1920,"y":0,"w":1920,"h":1080,"hostname":"studio",)"
       R"("topologyConfigured":false})",
       TopologySync{"A", -1920, 0, 1920, 1080, "studio", false}},
      {R"({"deviceId":"A","x":0,"y":0,"w":1,"h":1})",
       TopologySync{"A", 0, 0, 1, 1, nullopt, nullopt}},
      {R"({"deviceId":"A","x":0,"y":0,"w":1,"h":1,"hostname":7,"topologyConfigured":"yes"})",
       TopologySync{"A", 0, 0, 1, 1, nullopt, nullopt}},
      {R"( { "h" : 2 , "w" : 3 , "y" : 4 , "x" : 5 , "deviceId" : "B" } )",
       TopologySync{"B", 5, 4, 3, 2, nullopt, nullopt}},
      {R"({"deviceId":"P","x":1,"y":2,"w":3,"h":4,"z":9,"hostname":"h"})",
       TopologySync{"P", 1, 2, 3, 4, "h", nullopt}},
      // a whole number written with a fraction or an exponent is an integer, as in a snapshot
      {R"({"deviceId":"A","x":1920.0,"y":-0.0,"w":1e3,"h":1080})",
       TopologySync{"A", 1920, 0, 1000, 1080, nullopt, nullopt}},
      {R"({"deviceId":"A","x":0,"y":0,"w":1})", nullopt},
      {R"({"deviceId":"A","x":0.5,"y":0,"w":1,"h":1})", nullopt},
      {R"({"deviceId":"A","x":"0","y":0,"w":1,"h":1})", nullopt},
      {R"({"deviceId":"A","x":9223372036854775808,"y":0,"w":1,"h":1})", nullopt},
      {R"({"deviceId":1,"x":0,"y":0,"w":1,"h":1})", nullopt},
      {R"([{"deviceId":"A","x":0,"y":0,"w":1,"h":1}])", nullopt},
      {R"({"deviceId":"A","x":0,"y":0,"w":1,"h":1)", nullopt},
      {"deviceId=P", nullopt},
      {"", nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TopologySync::parse("TOPOLOGY_SYNC " + c.json), c.parsed) << c.json;
  // payload only strips the keyword and its space, without checking the JSON.
  EXPECT_EQ(TopologySync::payload("TOPOLOGY_SYNC {x"), "{x");
}

// build writes compact JSON holding all seven keys, so the payload taken back out of the message
// has no spaces.
TEST(WireLayout, TopologySyncSendsTheSevenKeysOrNothing) {
  const TopologySync sync{"ID-1", -1920, 0, 3360, 1080, "host", false};
  auto text = sync.build();
  ASSERT_TRUE(text);
  const std::string payload(TopologySync::payload(*text));
  EXPECT_EQ(nlohmann::json::parse(payload),
            nlohmann::json::parse(R"({"deviceId":"ID-1","hostname":"host","x":-1920,"y":0,
                                      "w":3360,"h":1080,"topologyConfigured":false})"));
  EXPECT_EQ(payload.find(' '), std::string::npos);
  // a text that is not UTF-8 cannot travel as JSON: nothing is sent rather than a mangled name
  EXPECT_EQ((TopologySync{"ID-1", 0, 0, 1, 1, "bad\xFF", true}.build()), nullopt);
  EXPECT_EQ((TopologySync{"bad\xC3", 0, 0, 1, 1, "host", true}.build()), nullopt);
}

// The version is a signed int64 with an optional plus, and the origin may be empty. Everything
// after the second space is kept verbatim as the third field, spaces included. That space is
// required, so "1 o" is refused, while "1 o" with a trailing space gives an empty rest.
TEST(WireLayout, SnapshotSplitsIntoVersionOriginAndTheRest) {
  struct Case {
    std::string message;
    std::optional<LayoutSnapshot> parsed;
  } cases[] = {
      {"LAYOUT_SNAPSHOT 3 " + kId + " {\"a\": {\"x\": 1}}",
       LayoutSnapshot{3, kId, "{\"a\": {\"x\": 1}}"}},
      {"LAYOUT_SNAPSHOT -2 o x", LayoutSnapshot{-2, "o", "x"}},
      {"LAYOUT_SNAPSHOT +7 O {}", LayoutSnapshot{7, "O", "{}"}},
      {"LAYOUT_SNAPSHOT 1  {}", LayoutSnapshot{1, "", "{}"}},
      {"LAYOUT_SNAPSHOT 1 o ", LayoutSnapshot{1, "o", ""}},
      {"LAYOUT_SNAPSHOT 1 o", nullopt},
      {"LAYOUT_SNAPSHOT 7", nullopt},
      {"LAYOUT_SNAPSHOT ", nullopt},
      {"LAYOUT_SNAPSHOT  o {}", nullopt},
      {"LAYOUT_SNAPSHOT v1 o {}", nullopt},
      {"LAYOUT_SNAPSHOT 7.0 o {}", nullopt},
      {"LAYOUT_SNAPSHOT 99999999999999999999 o {}", nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LayoutSnapshot::parse(c.message), c.parsed) << c.message;
}

// This parser takes the whole message, keyword included. Two integers are needed, any fraction is
// refused even when it is .0, and fields after the second are ignored.
TEST(WireLayout, CanvasPositionNeedsTwoIntegers) {
  struct Case {
    std::string message;
    std::optional<CanvasPosition> parsed;
  } cases[] = {
      {"CANVAS_POSITION -1920 +40", CanvasPosition{-1920, 40}},
      {"CANVAS_POSITION 1 2 3", CanvasPosition{1, 2}},
      {"CANVAS_POSITION +5 6 extra", CanvasPosition{5, 6}},
      {"CANVAS_POSITION 1", nullopt},
      {"CANVAS_POSITION 5 six", nullopt},
      {"CANVAS_POSITION 1 2.0", nullopt},
      {"CANVAS_POSITION 5.0 6", nullopt},
      // two spaces make an empty first field, which is no number
      {"CANVAS_POSITION  1 2", nullopt},
      {"CANVAS_POSITION 1  2", nullopt},
      {"CANVAS_POSITION ", nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CanvasPosition::parse(c.message), c.parsed) << c.message;
}

// The two reals must be finite decimal literals, so nan, inf or a doubled space refuse the
// message. Fields after the third are ignored, and 1e2 reads as 100.
TEST(WireLayout, PeerLayoutNeedsAWordAndTwoReals) {
  // The edge word is kept as received; only the four edge names place anything.
  struct Case {
    std::string message;
    std::optional<PeerLayout> parsed;
    // Defaults to false, so cases whose edge word places nothing leave it out.
    bool placesOnAnEdge = false;
  } cases[] = {
      {"PEER_LAYOUT Right 0 0.25", PeerLayout{"Right", 0, 0.25}, true},
      {"PEER_LAYOUT Left 0.25 -0.5", PeerLayout{"Left", 0.25, -0.5}, true},
      {"PEER_LAYOUT Bottom 1e-05 2 more", PeerLayout{"Bottom", 1e-05, 2}, true},
      {"PEER_LAYOUT Sideways 1e2 -3 x", PeerLayout{"Sideways", 100, -3}},
      {"PEER_LAYOUT left 0 0", PeerLayout{"left", 0, 0}},  // edge words are case-sensitive
      {"PEER_LAYOUT Up 0 0", PeerLayout{"Up", 0, 0}},
      {"PEER_LAYOUT Right 0", nullopt},
      {"PEER_LAYOUT Right zero 0", nullopt},
      {"PEER_LAYOUT Top 0 x", nullopt},
      {"PEER_LAYOUT Top nan 0", nullopt},
      {"PEER_LAYOUT Top inf 0", nullopt},
      {"PEER_LAYOUT Top  0 0", nullopt},
      {"PEER_LAYOUT  Top 0 0", nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = PeerLayout::parse(c.message);
    EXPECT_EQ(parsed, c.parsed) << c.message;
    if (parsed) {
      EXPECT_EQ(edgeFromRaw(parsed->edge).has_value(), c.placesOnAnEdge) << c.message;
    }
  }
}

// Parsing needs only the edge word and two more fields, and checks none of their contents.
// cursor() reads the two coordinates as reals, taking unreadable ones as 0, and fractions() is set
// only when both fraction fields read. The sixth field is the target, kept even when the fractions
// do not read, and empty after a trailing space.
TEST(WireControl, TakeControlAcceptsLegacyFormsAndKeepsTheFieldsAsReceived) {
  struct Case {
    std::string message;
    bool parses;
    Point cursor;
    std::optional<Point> fractions;
    std::optional<std::string> target;
  } cases[] = {
      {"TAKE_CONTROL Right 1919.0 540.5 1.0 0.5 " + kId, true, {1919, 540.5}, Point{1, 0.5}, kId},
      {"TAKE_CONTROL Right 1 2 0.25 0.75", true, {1, 2}, Point{0.25, 0.75}, nullopt},
      {"TAKE_CONTROL Right 1 2 0.25", true, {1, 2}, nullopt, nullopt},
      {"TAKE_CONTROL Right 1 2", true, {1, 2}, nullopt, nullopt},
      {"TAKE_CONTROL Right 1 2 half 0.5 " + kId, true, {1, 2}, nullopt, kId},
      {"TAKE_CONTROL Middle x y 0 0 " + kId + " more", true, {0, 0}, Point{0, 0}, kId},
      {"TAKE_CONTROL Right 0 0 0.5 0.5 ", true, {0, 0}, Point{0.5, 0.5}, ""},
      {"TAKE_CONTROL Right 1", false, {}, nullopt, nullopt},
      {"TAKE_CONTROL ", false, {}, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = TakeControl::parse(c.message);
    ASSERT_EQ(parsed.has_value(), c.parses) << c.message;
    if (!parsed) continue;
    EXPECT_EQ(parsed->cursor(), c.cursor) << c.message;
    EXPECT_EQ(parsed->fractions(), c.fractions) << c.message;
    EXPECT_EQ(parsed->target, c.target) << c.message;
  }
  // With five fields the second fraction is absent, so normY is nullopt rather than empty text.
  auto odd = TakeControl::parse("TAKE_CONTROL Middle 1 2 half");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->edge, "Middle");
  EXPECT_EQ(odd->normX, "half");
  EXPECT_EQ(odd->normY, nullopt);
}

// Any failure to read both fractions falls back to the bare form instead of refusing the message.
// Only a different keyword, such as RELEASE_CONTROLS, is refused.
TEST(WireControl, ReleaseControlUsesFractionsOnlyWhenBothRead) {
  struct Case {
    std::string message;
    std::optional<ReleaseControl> parsed;
  } cases[] = {
      {"RELEASE_CONTROL", ReleaseControl{}},
      {"RELEASE_CONTROL 0.0 0.4166666666666667", ReleaseControl{Point{0, 0.4166666666666667}}},
      {"RELEASE_CONTROL 1 0 extra", ReleaseControl{Point{1, 0}}},
      {"RELEASE_CONTROL 0.5", ReleaseControl{}},  // one coordinate: the bare form
      {"RELEASE_CONTROL 0.5 x", ReleaseControl{}},
      {"RELEASE_CONTROL  0.5 0.5", ReleaseControl{}},
      {"RELEASE_CONTROL ", ReleaseControl{}},
      {"RELEASE_CONTROLS", nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReleaseControl::parse(c.message), c.parsed) << c.message;
}

// Unlike TAKE_CONTROL, both fractions here must read as reals. The edge word is kept as received,
// so Up is accepted.
TEST(WireControl, ForwardNeedsFourFieldsAndReadableFractions) {
  struct Case {
    std::string message;
    std::optional<Forward> parsed;
  } cases[] = {
      {"FORWARD " + kId + " Right 0.0 0.5", Forward{kId, "Right", 0, 0.5}},
      {"FORWARD " + kId + " Up 0.0 0.5 extra", Forward{kId, "Up", 0, 0.5}},
      {"FORWARD " + kId + " Right 0.0", nullopt},
      {"FORWARD " + kId + " Right 0.0 y", nullopt},
      {"FORWARD " + kId + " Right  0.0 0.5", nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Forward::parse(c.message), c.parsed) << c.message;
  // These bare messages parse only when the text is exactly their keyword.
  EXPECT_EQ(TakeControlAck::parse("TAKE_CONTROL_ACK"), TakeControlAck{});
  EXPECT_EQ(TakeControlAck::parse("TAKE_CONTROL_ACK "), nullopt);
  EXPECT_EQ(Ping::parse("PING"), Ping{});
  EXPECT_EQ(Ping::parse("PONG"), nullopt);
}

TEST(WireInput, ParsersApplyTheFieldTypesOfEachMessage) {
  // The first field is an unsigned integer, and the two deltas are finite reals.
  EXPECT_EQ(MouseDelta::parse("MOUSE_DELTA 5 12 -3"), (MouseDelta{5, 12, -3}));
  EXPECT_EQ(MouseDelta::parse("MOUSE_DELTA 6 0.5 1e1"), (MouseDelta{6, 0.5, 10}));
  EXPECT_EQ(MouseDelta::parse("MOUSE_DELTA -5 1 1"), nullopt);
  EXPECT_EQ(MouseDelta::parse("MOUSE_DELTA 5 1"), nullopt);
  EXPECT_EQ(MouseDelta::parse("MOUSE_DELTA 5 1 nan"), nullopt);

  // At least the button and two position fields are needed, and the button must fit uint32. The
  // position reals fall back to 0 when unreadable, and an unreadable last field becomes nullopt.
  EXPECT_EQ(MouseButton::parse("MOUSE_BUTTON 1 812.5 400.0 2"), (MouseButton{1, 812.5, 400, 2}));
  EXPECT_EQ(MouseButton::parse("MOUSE_BUTTON 3 x y"), (MouseButton{3, 0, 0, nullopt}));
  EXPECT_EQ(MouseButton::parse("MOUSE_BUTTON 2 1 1 double"), (MouseButton{2, 1, 1, nullopt}));
  EXPECT_EQ(MouseButton::parse("MOUSE_BUTTON 1 1"), nullopt);
  EXPECT_EQ(MouseButton::parse("MOUSE_BUTTON 4294967296 1 1"), nullopt);

  // The second field must fit uint32 and the third uint64; both refuse a minus sign.
  EXPECT_EQ(Key::parse("KEY 10 40 786432"), (Key{10, 40, 786432}));
  EXPECT_EQ(Key::parse("KEY 11 4294967295 18446744073709551615"),
            (Key{11, 4294967295u, UINT64_MAX}));
  EXPECT_EQ(Key::parse("KEY 10 40"), nullopt);
  EXPECT_EQ(Key::parse("KEY 10 -1 0"), nullopt);
  EXPECT_EQ(Key::parse("KEY 10 40 -1"), nullopt);

  // Only the second field is read, as a uint64 integer; the first may be any text.
  EXPECT_EQ(Flags::parse("FLAGS 12 131072"), (Flags{131072}));
  EXPECT_EQ(Flags::parse("FLAGS anything 0"), (Flags{0}));
  EXPECT_EQ(Flags::parse("FLAGS 12"), nullopt);
  EXPECT_EQ(Flags::parse("FLAGS 12 1.0"), nullopt);

  // As with FLAGS, the first field is skipped. The two amounts must fit int32, so 2147483648 is
  // refused.
  EXPECT_EQ(Scroll::parse("SCROLL 22 0 -3"), (Scroll{0, -3}));
  EXPECT_EQ(Scroll::parse("SCROLL x -2147483648 2147483647"), (Scroll{INT32_MIN, INT32_MAX}));
  EXPECT_EQ(Scroll::parse("SCROLL 22 0 2147483648"), nullopt);
  EXPECT_EQ(Scroll::parse("SCROLL 22 0"), nullopt);
}

// Between two copies of this edition only; every other edition ignores the keyword.
TEST(WireInput, OtherMouseButtonCarriesOnlyTheMiddleAndSideButtons) {
  // The keyword alone is unknown; fields must follow it.
  EXPECT_EQ(classify("OTHER_MOUSE_BUTTON 25 2 1"), Kind::otherMouseButton);
  EXPECT_EQ(classify("OTHER_MOUSE_BUTTON"), Kind::unknown);
  EXPECT_EQ(OtherMouseButton::parse("OTHER_MOUSE_BUTTON 25 2 1"), (OtherMouseButton{25, 2, 1}));
  EXPECT_EQ(OtherMouseButton::parse("OTHER_MOUSE_BUTTON 26 4"),
            (OtherMouseButton{26, 4, std::nullopt}));
  EXPECT_EQ(OtherMouseButton::parse("OTHER_MOUSE_BUTTON 26 3 x"),
            (OtherMouseButton{26, 3, std::nullopt}));
  // Refused: a first field of 1, a button of 0, 1, 5 or −2, and a missing button. Firsts of 25 and
  // 26 with buttons 2 to 4 are read.
  for (const char* refused :
       {"OTHER_MOUSE_BUTTON 1 2 1", "OTHER_MOUSE_BUTTON 25 0 1", "OTHER_MOUSE_BUTTON 25 1 1",
        "OTHER_MOUSE_BUTTON 25 5 1", "OTHER_MOUSE_BUTTON 25", "OTHER_MOUSE_BUTTON 25 -2 1"})
    EXPECT_EQ(OtherMouseButton::parse(refused), nullopt) << refused;
  EXPECT_EQ((OtherMouseButton{25, 3, 2}).build(), "OTHER_MOUSE_BUTTON 25 3 2");
  // No rule of the shared dispatch order takes it.
  const std::string text = OtherMouseButton{26, 2, 1}.build();
  // Each listed keyword is matched by prefix, so a text starting with one of them would be read as
  // that message by a copy that does not know OTHER_MOUSE_BUTTON.
  for (const char* keyword :
       {"MOUSE_BUTTON ", "MOUSE_DELTA ", "KEY ", "FLAGS ", "SCROLL ", "FORWARD ", "INPUT_DEGRADED"})
    EXPECT_FALSE(text.starts_with(keyword)) << keyword;
}

// The text is everything after the keyword and its single space, so a leading space, tabs,
// newlines and trailing spaces all survive. make joins its two parts with one space.
TEST(WireText, FreeTextIsEverythingAfterThePrefix) {
  EXPECT_EQ(ClipboardText::parse("CLIPBOARD_TEXT  two\tlines\nhere "),
            ClipboardText{" two\tlines\nhere "});
  EXPECT_EQ(ClipboardText::parse("CLIPBOARD_TEXT "), ClipboardText{""});
  EXPECT_EQ(RemoteLog::parse("REMOTE_LOG 2026-01-01 12:00:00.000 hello  there"),
            RemoteLog{"2026-01-01 12:00:00.000 hello  there"});
  EXPECT_EQ(RemoteLog::make("2026-01-01 12:00:00.000", "x y").build(),
            "REMOTE_LOG 2026-01-01 12:00:00.000 x y");
}

// Fixed texts rather than round trips, so a builder cannot drift from the format other editions
// read. Reals go through formatReal (1919.0), while makeRedirect writes its cursor as 0 0.
// MouseDelta truncates its deltas toward zero, and fromRects truncates and clamps 1e30 to
// INT64_MAX. FLAGS and SCROLL carry a fixed first field, and the TOPOLOGY_SYNC keys come out in
// alphabetical order.
TEST(WireBuild, WritesTheTextsOtherEditionsExpect) {
  struct Case {
    std::string built;
    const char* text;
  } cases[] = {
      {LivenessProbe{}.build(), "LIVENESS_PROBE"},
      {AuthResponse{"ab"}.build(), "AUTH_RESPONSE v2 ab"},
      {PeerHello{"ID", "studio", std::string(kPlatformWord)}.build(), "PEER_HELLO ID studio linux"},
      {DisplayInfo{3840, 1080}.build(), "DISPLAY_INFO 3840 1080"},
      {DisplayScreens{{{0, 0, 1920, 1080}, {1920, -10, 1280, 1024}}}.build(),
       "DISPLAY_SCREENS 0,0,1920,1080;1920,-10,1280,1024"},
      {DisplayScreens{}.build(), "DISPLAY_SCREENS "},
      // the local displays, each coordinate truncated toward zero
      {DisplayScreens::fromRects({{-0.5, -1.9, 3.99, 1e30}}).build(),
       "DISPLAY_SCREENS 0,-1,3,9223372036854775807"},
      {TopologySync{"A", -1920, 0, 1920, 1080, "studio", true}.build().value_or(""),
       R"(TOPOLOGY_SYNC {"deviceId":"A","h":1080,"hostname":"studio","topologyConfigured":true,)"
       R"("w":1920,"x":-1920,"y":0})"},
      {LayoutSnapshot{2, "O", "{}"}.build(), "LAYOUT_SNAPSHOT 2 O {}"},
      {CanvasPosition{-1920, 0}.build(), "CANVAS_POSITION -1920 0"},
      {TakeControl::make(SelectedEdge::right, {1919, 540.5}, {1, 1.0 / 3}, "T").build(),
       "TAKE_CONTROL Right 1919.0 540.5 1.0 0.3333333333333333 T"},
      {TakeControl::makeRedirect(SelectedEdge::top, {0.5, 1e-05}, "T").build(),
       "TAKE_CONTROL Top 0 0 0.5 1e-05 T"},
      {ReleaseControl{}.build(), "RELEASE_CONTROL"},
      {ReleaseControl{Point{0, 0.5}}.build(), "RELEASE_CONTROL 0.0 0.5"},
      {Forward{"T", "Bottom", 0.25, 1}.build(), "FORWARD T Bottom 0.25 1.0"},
      {MouseDelta{5, 12, -3}.build(), "MOUSE_DELTA 5 12 -3"},
      {MouseDelta{7, 2.9, -2.9}.build(), "MOUSE_DELTA 7 2 -2"},
      {MouseButton{1, 812.5, 400, 2}.build(), "MOUSE_BUTTON 1 812.5 400.0 2"},
      {Key{10, 40, 786432}.build(), "KEY 10 40 786432"},
      {Flags{131072}.build(), "FLAGS 12 131072"},
      {Scroll{0, -3}.build(), "SCROLL 22 0 -3"},
      {ClipboardText{"a b"}.build(), "CLIPBOARD_TEXT a b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.built, c.text);
}

// build returns either plain text or an optional; these overloads let expectRoundTrip take both.
std::string builtText(const std::string& built) {
  return built;
}
std::string builtText(const std::optional<std::string>& built) {
  // An empty optional fails the test here, and the empty text is returned so the caller can carry
  // on.
  EXPECT_TRUE(built);
  return built.value_or("");
}

// M must offer build and a static parse taking the built text, and its values must compare with
// ==. The optional from parse is compared with the plain value.
template <class M>
void expectRoundTrip(const M& value) {
  const std::string built = builtText(value.build());
  EXPECT_EQ(M::parse(built), value) << built;
}

// Values sit at the edges of their ranges, such as INT64_MIN, UINT64_MAX, INT32_MIN and 1e300, or
// hold text that needs escaping or is non-ASCII. Build and parse must agree exactly there.
TEST(WireBuild, EveryParserReadsBackWhatItsBuilderWrites) {
  expectRoundTrip(LivenessProbe{});
  expectRoundTrip(AuthChallenge{kSalt, kNonce});
  expectRoundTrip(AuthResponse{kNonce});
  expectRoundTrip(PeerHello{kId, "studio", "linux"});
  expectRoundTrip(PeerHello{kId, "studio", nullopt});
  expectRoundTrip(PeerHello{kId, nullopt, nullopt});
  expectRoundTrip(PeerReady{});
  expectRoundTrip(DisplayInfo{1, INT64_MAX});
  expectRoundTrip(DisplayScreens{{{INT64_MIN, -1, 1, INT64_MAX}}});
  // The hostname holds non-ASCII bytes, a space and quotes, all of which must survive JSON
  // escaping.
  expectRoundTrip(TopologySync{kId, INT64_MIN, INT64_MAX, 0, 1, "h\xC3\xB6st \"q\"", false});
  expectRoundTrip(TopologySync{kId, 1, 2, 3, 4, nullopt, nullopt});
  expectRoundTrip(LayoutSnapshot{INT64_MAX, kId, "{\"a\": {\"b\": [1, 2]}}"});
  expectRoundTrip(CanvasPosition{INT64_MIN, INT64_MAX});
  expectRoundTrip(PeerLayout{"Left", -0.5, 1e-07});
  // make writes cursor and fractions through formatReal, which reads back bit for bit, so 1e300
  // survives.
  expectRoundTrip(TakeControl::make(SelectedEdge::bottom, {-1.5, 1e300}, {0.1, 0.9}, kId));
  expectRoundTrip(TakeControl::makeRedirect(SelectedEdge::left, {0, 1}, kId));
  expectRoundTrip(TakeControlAck{});
  expectRoundTrip(ReleaseControl{});
  expectRoundTrip(ReleaseControl{Point{0.1, 0.7}});
  // 1/7 and 0.999999999 need the shortest exact form to round trip.
  expectRoundTrip(Forward{kId, "Top", 1.0 / 7, 0.999999999});
  expectRoundTrip(CursorCenter{});
  expectRoundTrip(PanicReset{});
  expectRoundTrip(Ping{});
  expectRoundTrip(Pong{});
  expectRoundTrip(MouseDelta{5, -4096, 4096});
  expectRoundTrip(MouseButton{4, 0.25, -7, 3});
  expectRoundTrip(MouseButton{2, 1, 1, nullopt});
  expectRoundTrip(Key{11, 65535, 0x100000});
  expectRoundTrip(Flags{UINT64_MAX});
  expectRoundTrip(Scroll{INT32_MIN, INT32_MAX});
  expectRoundTrip(InputRestored{});
  expectRoundTrip(ClipboardText{"line 1\nline\t2 \xF0\x9F\x98\x80"});
  expectRoundTrip(RemoteLog{"2026-01-01 12:00:00.000 hello"});
}

}  // namespace
}  // namespace lumivane
