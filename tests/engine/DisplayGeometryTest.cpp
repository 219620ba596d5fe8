/*
 * Checks how an engine turns its local display frames into a bounding box and a per-display wire
 * message. It also checks that the engine re-advertises changed geometry to connected peers once a
 * burst of change notifications has died down, and that it stores the display reports peers send
 * it. The fixture builds a two-machine simulated mesh: this machine plus a trusted peer that is
 * either a real engine or a scripted party. build() must come before connect(), which starts both
 * machines and marks how far the shared send log reached, so sentTexts() shows only later traffic.
 * Time moves only when a test advances the simulated loop.
 */
#include <gtest/gtest.h>

#include "engine/MeshSupport.hpp"
#include "engine/SettingsKeys.hpp"

namespace lumivane {
namespace {

constexpr const char* kSelf = "SELF-0000";
constexpr const char* kPeer = "PEER-1111";

// This machine and a trusted peer, studio, that is a real copy or, for what a copy would
// never send, a scripted party.
class DisplayGeometryExchange : public ::testing::Test {
 protected:
  // Adds this machine with the given frames, then the peer, then records trust, all before
  // anything runs; a scripted peer is for tests that send text a real engine would not produce.
  ShareManager& build(std::vector<Rect> displays, bool scriptedPeer = false) {
    mesh.add({.id = kSelf, .host = "self", .address = "10.0.0.1", .displays = std::move(displays)});
    if (scriptedPeer)
      mesh.addScriptedPeer(kPeer, "studio", "10.0.0.2");
    else
      mesh.add({.id = kPeer, .host = "studio", .address = "10.0.0.2"});
    mesh.trust(kSelf, kPeer);
    return mesh.engine(kSelf);
  }
  // Both run and are connected; what this machine sent so far is forgotten.
  void connect() {
    mesh.startAll();
    // An ASSERT inside a helper leaves only connect(), so the calling test goes on after a failed
    // settle and its later checks fail on their own.
    ASSERT_TRUE(mesh.settle());
    ASSERT_EQ(test::connectedPeers(mesh.engine(kSelf)), std::vector<std::string>{kPeer});
    // Marks the end of the handshake traffic so sentTexts() starts from here; before connect() it
    // stays 0 and every send counts.
    seen_ = mesh.sent.size();
  }
  sim::SimMachine& self() { return mesh.machine(kSelf); }
  // What this machine sent since connect(), liveness probes left out.
  std::vector<std::string> sentTexts() {
    std::vector<std::string> out;
    for (std::size_t i = seen_; i < mesh.sent.size(); ++i)
      if (mesh.sent[i].from == kSelf && mesh.sent[i].text != "LIVENESS_PROBE")
        out.push_back(mesh.sent[i].text);
    return out;
  }

  sim::Mesh mesh;
  // Bound to the mesh's own loop; mesh is declared first, so it exists when this reference is
  // made.
  sim::SimEventLoop& loop = mesh.loop;
  std::size_t seen_ = 0;
};

TEST_F(DisplayGeometryExchange, MeasuresTheBoxAndEachDisplayInsideIt) {
  // Each case gives the frames, the expected box minimum Y and maximum X, the wire message and the
  // logged bounds line.
  struct Case {
    const char* name;
    std::vector<Rect> frames;
    double minY, maxX;
    std::string screens;
    std::string boundsLine;
  } cases[] = {
      {"a 1440x900 display right of the primary, top edges aligned",
       {{0, 0, 1920, 1080}, {1920, 0, 1440, 900}},
       0,
       3360,
       "DISPLAY_SCREENS 0,0,1920,1080;1920,0,1440,900",
       "Screen Bounds (Points): X[0.0 to 3360.0], Y[0.0 to 1080.0]"},
      {"a display above the primary",
       {{0, 0, 1920, 1080}, {0, -1080, 1920, 1080}},
       -1080,
       1920,
       "DISPLAY_SCREENS 0,1080,1920,1080;0,0,1920,1080",
       "Screen Bounds (Points): X[0.0 to 1920.0], Y[-1080.0 to 1080.0]"},
      {"fractional points are cut toward zero on the wire",
       {{0, 0, 1512, 982.5}, {-1280.5, 0, 1280.5, 800}},
       0,
       1512,
       "DISPLAY_SCREENS 1280,0,1512,982;0,0,1280,800",
       "Screen Bounds (Points): X[-1280.5 to 1512.0], Y[0.0 to 982.5]"},
  };
  for (const auto& c : cases) {
    // A separate mesh per case that is never started, because the box and the wire message are
    // checked as soon as the engine exists.
    sim::Mesh caseMesh;
    caseMesh.add({.id = kSelf, .host = "self", .address = "10.0.0.1", .displays = c.frames});
    auto& e = caseMesh.engine(kSelf);
    EXPECT_EQ(test::screenBox(e).minY, c.minY) << c.name;
    EXPECT_EQ(test::screenBox(e).maxX, c.maxX) << c.name;
    // Each wire rectangle is offset from the box's minimum corner and cut to a whole number. In
    // the third case the first display's x is 0 - (-1280.5) = 1280.5, sent as 1280, and its height
    // 982.5 is sent as 982; in the second case, y 0 - (-1080) gives 1080.
    EXPECT_EQ(testPeer(e).displayScreensMessage(), c.screens) << c.name;
    EXPECT_TRUE(caseMesh.machine(kSelf).console.hasMessage(c.boundsLine)) << c.name;
  }
}

TEST_F(DisplayGeometryExchange, LogsTheRelativeRectanglesOfTheLocalScreens) {
  build({{0, 0, 1920, 1080}, {1920, 0, 1440, 900}});
  // The log separates rectangles with "; ", while the wire message joins them with ";".
  EXPECT_TRUE(self().console.hasMessage("Local screens (2): 0,0,1920,1080; 1920,0,1440,900"));
}

TEST_F(DisplayGeometryExchange, ABurstOfChangesIsReadvertisedOnceAfterItEnds) {
  auto& e = build({{0, 0, 1920, 1080}});
  connect();
  const std::vector<DisplayFrame> two{sim::SimDisplays::display({0, 0, 1920, 1080}),
                                      sim::SimDisplays::display({1920, 0, 1440, 900})};

  // Each notifyChange below restarts the 0.75 s wait. At the first check the last notification is
  // 0.749 s old, although 1.349 s have passed since the rearrangement, so nothing may be sent yet.
  self().displays.rearrange(two);
  loop.advance(0.3);
  self().displays.notifyChange();
  loop.advance(0.3);
  self().displays.notifyChange();
  loop.advance(0.749);
  EXPECT_TRUE(sentTexts().empty()) << "still within 0.75 s of the last change";
  EXPECT_EQ(testPeer(e).displayScreensMessage(), "DISPLAY_SCREENS 0,0,1920,1080;1920,0,1440,900")
      << "the bounds follow each notification at once";

  // 0.751 s after the last notification the wait is over, and the geometry goes out once.
  loop.advance(0.002);
  auto sent = sentTexts();
  // Exactly three messages in this order: the box size (1920 + 1440 = 3360 wide), the per-display
  // list, then a topology sync.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "DISPLAY_INFO 3360 1080");
  EXPECT_EQ(sent[1], "DISPLAY_SCREENS 0,0,1920,1080;1920,0,1440,900");
  EXPECT_TRUE(sent[2].starts_with("TOPOLOGY_SYNC {")) << sent[2];
  EXPECT_TRUE(self().console.hasMessage(
      "Display configuration changed: 3360x1080, 2 screen(s) - re-advertising to 1 peer(s) "
      "(#242)."));

  // The same geometry again sends nothing.
  self().displays.notifyChange();
  // Two seconds is well past the wait; the count staying at 3 shows an unchanged geometry is not
  // sent again.
  loop.advance(2);
  EXPECT_EQ(sentTexts().size(), 3u);
}

TEST_F(DisplayGeometryExchange, TheFirstChangeAfterLaunchReadvertisesEvenAnUnchangedGeometry) {
  build({{0, 0, 1920, 1080}});
  // The engine was never started and has no peer, so this change is only logged; it is still the
  // first change after launch, and the geometry it reports is recorded.
  self().displays.notifyChange();
  loop.advance(1);
  EXPECT_TRUE(self().console.hasMessage(
      "Display configuration changed: 1920x1080 - no connected peers to notify (#242)."))
      << "not running";

  // Once that geometry has been recorded, running with a peer changes nothing for it.
  connect();
  self().displays.notifyChange();
  loop.advance(1);
  EXPECT_TRUE(sentTexts().empty());

  // Without any display there is no box to advertise.
  self().displays.rearrange({});
  loop.advance(1);
  EXPECT_TRUE(sentTexts().empty());
}

TEST_F(DisplayGeometryExchange, ANotificationAfterTheEngineIsGoneDoesNothing) {
  build({{0, 0, 1920, 1080}});
  self().displays.notifyChange();
  loop.advance(0.1);  // a re-advertisement is pending
  self().displays.notifyChange();
  // Destroys the engine while the display monitor can still notify and the re-advertisement timer
  // is still pending.
  self().engine.reset();
  loop.advance(1);  // neither the notification nor the timer may touch the destroyed engine
  // The test passes if advancing the loop did not crash.
  SUCCEED();
}

TEST_F(DisplayGeometryExchange, StoresWhatPeersReportAndIgnoresMalformedReports) {
  // The scripted peer is connected by hand instead of through connect(), so it can send malformed
  // reports.
  auto& e = build({{0, 0, 1920, 1080}}, /*scriptedPeer=*/true);
  mesh.start(kSelf);
  mesh.connectScripted(kPeer, kSelf);
  auto& peer = mesh.scriptedPeer(kPeer);
  // A stored report logs exactly one line and a rejected one logs none. A DISPLAY_INFO needs two
  // numbers and a non-zero width, and a DISPLAY_SCREENS entry with zero width is refused. An
  // unparsable entry after a valid one is dropped while the valid one is kept.
  struct Case {
    std::string message;
    bool stored;
  } cases[] = {
      {"DISPLAY_INFO 1440", false},
      {"DISPLAY_INFO 0 900", false},
      {"DISPLAY_INFO 1440 900", true},
      {"DISPLAY_SCREENS 0,0,0,900", false},
      {"DISPLAY_SCREENS 0,0,1440,900;a,b,c,d", true},
  };
  for (const auto& c : cases) {
    // Cleared for each case so the count covers only this message's handling.
    self().console.clear();
    peer.send(c.message);
    // 50 ms of simulated time lets the message arrive and be handled.
    loop.advance(0.05);
    EXPECT_EQ(self().console.messages().size(), c.stored ? 1u : 0u) << c.message;
  }
  // Sizes are kept per peer id, and the single remote width and height hold the accepted 1440 ×
  // 900.
  EXPECT_EQ(e.view().geometry.peerDisplaySizes.get().at(kPeer), (Size{1440, 900}));
  EXPECT_EQ(e.view().geometry.remoteDisplayW.get(), 1440);
  EXPECT_EQ(e.view().geometry.remoteDisplayH.get(), 900);
  EXPECT_EQ(e.view().geometry.peerScreenLayouts.get().at(kPeer),
            (std::vector<Rect>{{0, 0, 1440, 900}}));
  EXPECT_TRUE(self().console.hasMessage("Remote screens PEER-1111 (1): 0,0,1440,900;a,b,c,d"));

  peer.send("DISPLAY_INFO 1440 900");
  loop.advance(0.05);
  EXPECT_TRUE(self().console.hasMessage("Remote display PEER-1111: 1440\u00d7900"));
  // Persisted, so a restart still knows them.
  EXPECT_TRUE(self().settings.value(SettingsKeys::peerDisplaySizes));
  EXPECT_TRUE(self().settings.value(SettingsKeys::peerScreenLayouts));
  EXPECT_EQ(self().settings.intValue(SettingsKeys::remoteDisplayW, 0), 1440);
}

}  // namespace
}  // namespace lumivane
