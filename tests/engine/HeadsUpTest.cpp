#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/MeshSupport.hpp"
#include "platform/sim/Mesh.hpp"

// What the controlling machine shows while it drives another: the indicator naming the peer,
// the error flash of a failed hand-over, and the dimming. Three machines in a row on the
// canvas and in their edge maps: charlie | alpha | bravo.
namespace lumivane {
namespace {

using test::peerOf;

const std::string kA = "A-copy";
const std::string kB = "B-copy";
const std::string kC = "C-copy";

class HeadsUp : public ::testing::Test {
 public:
  sim::Mesh mesh;
  sim::SimEventLoop& loop = mesh.loop;

  void SetUp() override {
    mesh.add({.id = kA, .host = "alpha", .address = "192.168.1.10"});
    mesh.add({.id = kB, .host = "bravo", .address = "192.168.1.20"});
    mesh.add({.id = kC, .host = "charlie", .address = "192.168.1.30"});
    mesh.trustAll();
    mesh.build();
    e(kA).setEdgePeerMap({{SelectedEdge::right, kB}, {SelectedEdge::left, kC}});
    e(kB).setEdgePeerMap({{SelectedEdge::left, kA}});
    e(kC).setEdgePeerMap({{SelectedEdge::right, kA}});
    mesh.startAll();
    ASSERT_TRUE(mesh.settle());
    e(kA).applyTopology({{kC, {-1920, 0}}, {kA, {0, 0}}, {kB, {1920, 0}}});
    e(kA).broadcastTopology();
    ASSERT_TRUE(mesh.settle());
  }

  ShareManager& e(const std::string& id) { return mesh.engine(id); }
  sim::SimDesktop& desktop() { return mesh.machine(kA).desktop; }
  bool controlling() { return e(kA).view().handoff.isControllingRemote(); }
  void run(double seconds = 0.05) { loop.advance(seconds); }
  void runTo(double time) { loop.advance(time - loop.now()); }

  // Alpha's cursor runs into its right edge (bravo) or its left edge (charlie); answers when
  // that happened.
  double crossRight() {
    mesh.machine(kA).input.moveTo({1915, 540});
    return loop.now();
  }
  double crossLeft() {
    mesh.machine(kA).input.moveTo({2, 540});
    return loop.now();
  }
  // Ends alpha's session and lets the one-second spacing of switches pass.
  void endSession() {
    e(kA).recall();
    run(1.1);
  }
};

// An unanswered TAKE_CONTROL is given up after half a second, with a flash.
constexpr double kAckTimeout = 0.5;

TEST_F(HeadsUp, TheIndicatorNamesTheControlledMachineByItsHostNameOnly) {
  struct Case {
    const char* what;
    bool hostNameOnRecord;
    std::string expected;
  };
  for (const auto& c : {Case{"host name known", true, "Controlling bravo"},
                        Case{"no host name on record", false, "Controlling Remote Machine"}}) {
    SCOPED_TRACE(c.what);
    if (!c.hostNameOnRecord) peerOf(e(kA)).connections().peerHostnames.erase(kB);
    crossRight();
    run();
    ASSERT_TRUE(controlling());
    EXPECT_EQ(desktop().senderIndicator, c.expected);
    endSession();
    EXPECT_FALSE(desktop().senderIndicator);
  }
}

TEST_F(HeadsUp, ARedirectRenamesTheIndicatorAndDimsAnewWithTheLevelOfThatMoment) {
  // Bravo passes alpha's session on to charlie: bravo's right edge leads to charlie.
  e(kB).setEdgePeerMap({{SelectedEdge::left, kA}, {SelectedEdge::right, kC}});
  e(kA).applyTopology({{kA, {0, 0}}, {kB, {1920, 0}}, {kC, {3840, 0}}});
  e(kA).broadcastTopology();
  ASSERT_TRUE(mesh.settle());
  e(kA).setDimDisplay(true, 0.3);
  crossRight();
  run();
  EXPECT_EQ(desktop().senderIndicator, "Controlling bravo");
  EXPECT_EQ(desktop().dimming, std::vector<double>{0.3});

  // A new level does nothing to the overlays on screen...
  e(kA).setDimDisplay(true, 0.8);
  EXPECT_EQ(desktop().dimming, std::vector<double>{0.3});
  // ...until the session is handed on: one set of overlays, at the level of that moment.
  run(1.0);
  for (int i = 0; i < 40 && peerOf(e(kA)).handoff().controllingPeerId != kC; ++i) {
    mesh.machine(kA).input.move(50, 0);
    run(0.01);
  }
  ASSERT_EQ(peerOf(e(kA)).handoff().controllingPeerId, kC);
  EXPECT_EQ(desktop().senderIndicator, "Controlling charlie");
  EXPECT_EQ(desktop().dimming, std::vector<double>{0.8});
}

TEST_F(HeadsUp, AFlashOutsideASessionIsHiddenTwoSecondsLater) {
  mesh.partition(kA, kB);
  const double flashAt = crossRight() + kAckTimeout;
  runTo(flashAt + 1.95);
  EXPECT_EQ(desktop().errorFlashes, std::vector<std::string>{"Connection to bravo failed"});
  EXPECT_EQ(desktop().senderIndicator, "Connection to bravo failed");
  runTo(flashAt + 2.0 + 1e-6);
  EXPECT_FALSE(desktop().senderIndicator);
}

TEST_F(HeadsUp, AFlashFollowedByASessionStaysUpWithTheSessionsText) {
  mesh.partition(kA, kB);
  const double firstTry = crossRight();
  runTo(firstTry + kAckTimeout + 0.1);
  ASSERT_EQ(desktop().senderIndicator, "Connection to bravo failed");
  mesh.heal(kA, kB);
  // The next try, once a second has passed since the last, is answered.
  runTo(firstTry + 1.05);
  mesh.machine(kA).input.move(1, 0);
  run();
  ASSERT_TRUE(controlling());
  runTo(firstTry + kAckTimeout + 2.5);
  EXPECT_EQ(desktop().senderIndicator, "Controlling bravo");
}

TEST_F(HeadsUp, ASecondFlashKeepsTheFirstOnesHide) {
  mesh.partition(kA, kB);
  mesh.partition(kA, kC);
  const double firstFlash = crossRight() + kAckTimeout;
  runTo(firstFlash + 0.55);
  const double secondFlash = crossLeft() + kAckTimeout;
  ASSERT_NEAR(secondFlash - firstFlash, 1.0, 0.1);
  runTo(secondFlash + 0.01);
  EXPECT_EQ(desktop().errorFlashes, (std::vector<std::string>{"Connection to bravo failed",
                                                              "Connection to charlie failed"}));
  EXPECT_EQ(desktop().senderIndicator, "Connection to charlie failed");
  // The first flash's hide takes the second message away as well.
  runTo(firstFlash + 2.0 + 1e-6);
  EXPECT_FALSE(desktop().senderIndicator);
  // The second's hide finds it hidden and leaves it so.
  runTo(secondFlash + 2.5);
  EXPECT_FALSE(desktop().senderIndicator);
}

TEST_F(HeadsUp, AFlashDoesNotKeepTheEngineAlive) {
  mesh.partition(kA, kB);
  const double flashAt = crossRight() + kAckTimeout;
  runTo(flashAt + 0.1);
  ASSERT_EQ(desktop().senderIndicator, "Connection to bravo failed");
  mesh.machine(kA).engine.reset();
  runTo(flashAt + 2.5);
  // Its hide found no engine and did nothing.
  EXPECT_EQ(desktop().senderIndicator, "Connection to bravo failed");
}

TEST_F(HeadsUp, StoppingHidesAFlashAtOnce) {
  mesh.partition(kA, kB);
  const double flashAt = crossRight() + kAckTimeout;
  runTo(flashAt + 0.1);
  ASSERT_TRUE(desktop().senderIndicator);
  e(kA).stop();
  EXPECT_FALSE(desktop().senderIndicator);
}

TEST_F(HeadsUp, DimmingFollowsTheSettingOfTheMomentEachSessionStarts) {
  struct Case {
    const char* what;
    bool enabledAtStart;
    double level;
    std::vector<double> duringSession;
  };
  for (const auto& c :
       {Case{"on, at the default level", true, 0.3, {0.3}},
        Case{"on, at the brightest level", true, 0.9, {0.9}}, Case{"off", false, 0.3, {}}}) {
    SCOPED_TRACE(c.what);
    e(kA).setDimDisplay(c.enabledAtStart, c.level);
    crossRight();
    run();
    ASSERT_TRUE(controlling());
    EXPECT_EQ(desktop().dimming, c.duringSession);
    endSession();
    EXPECT_TRUE(desktop().dimming.empty());
  }
}

TEST_F(HeadsUp, ChangingTheDimSwitchMidSessionWaitsForTheNextSession) {
  // Turned on mid-session: nothing until the next session.
  e(kA).setDimDisplay(false, 0.3);
  crossRight();
  run();
  e(kA).setDimDisplay(true, 0.5);
  run(2.0);
  EXPECT_TRUE(desktop().dimming.empty());
  endSession();
  crossRight();
  run();
  EXPECT_EQ(desktop().dimming, std::vector<double>{0.5});

  // Turned off mid-session: the overlays stay until the session ends, and go then.
  e(kA).setDimDisplay(false, 0.5);
  run(2.0);
  EXPECT_EQ(desktop().dimming, std::vector<double>{0.5});
  endSession();
  EXPECT_TRUE(desktop().dimming.empty());
}

}  // namespace
}  // namespace lumivane
