#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/LayoutMesh.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

constexpr const char* kA = "ALPHA-1111";
constexpr const char* kB = "BRAVO-2222";
constexpr const char* kC = "CHARLIE-33";
constexpr const char* kD = "DELTA-4444";
constexpr const char* kE = "ECHO-5555";  // a machine that is never online here

// Machines that exchange every layout frame they send, as connected copies do.
class LayoutConvergence : public ::testing::Test {
 protected:
  LayoutConvergence() {
    mesh.add(kA, "alpha");
    mesh.add(kB, "bravo", {{0, 0, 1920, 1080}, {1920, 0, 1440, 900}});
    mesh.add(kC, "charlie");
  }

  ShareManager& e(const std::string& id) { return mesh.engine(id); }

  // The editor's save on `id`: positions, removals, then the broadcast.
  void save(const std::string& id, const std::map<std::string, Point>& positions,
            const std::set<std::string>& removed = {}) {
    e(id).applyTopology(positions);
    if (!removed.empty()) e(id).removePeers(removed);
    e(id).broadcastTopology();
    mesh.pump();
  }

  void expectConverged(const std::vector<std::string>& ids) {
    const auto& first = e(ids.front());
    for (const auto& id : ids) {
      SCOPED_TRACE(id);
      EXPECT_EQ(e(id).view().layout.layoutVersion.get(), first.view().layout.layoutVersion.get());
      EXPECT_EQ(e(id).view().layout.layoutOrigin.get(), first.view().layout.layoutOrigin.get());
      EXPECT_EQ(mesh.canvas(id), mesh.canvas(ids.front()));
      EXPECT_EQ(e(id).view().layout.removedPeers.get(), first.view().layout.removedPeers.get());
    }
  }

  std::size_t logCount(const std::string& id, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& line : mesh.machine(id).console.messages())
      if (line.starts_with(prefix)) ++n;
    return n;
  }

  sim::SimEventLoop loop;
  test::LayoutMesh mesh{loop};
};

TEST_F(LayoutConvergence, ASaveReachesEveryMachineAndOneThatMissedItCatchesUpLater) {
  mesh.connectAndGreet(kA, kB);
  mesh.connectAndGreet(kA, kC);
  mesh.connectAndGreet(kB, kC);
  EXPECT_EQ(e(kA).view().layout.layoutVersion.get(), 0);

  save(kA, {{kA, {0, 0}}, {kB, {1920, 0}}, {kC, {-1920, 0}}, {kE, {5280, 0}}});
  expectConverged({kA, kB, kC});
  EXPECT_EQ(e(kC).view().layout.layoutVersion.get(), 1);
  EXPECT_EQ(e(kC).view().layout.layoutOrigin.get(), kA);
  EXPECT_EQ(mesh.canvas(kC),
            (std::map<std::string, CanvasPoint>{
                {kA, {0, 0}}, {kB, {1920, 0}}, {kC, {-1920, 0}}, {kE, {5280, 0}}}));
  EXPECT_EQ(e(kC).view().layout.peerTopology.get().at(kB).w, 3360)
      << "sized by what bravo reported";
  EXPECT_TRUE(mesh.machine(kB).console.hasMessage(
      "CANVAS_POSITION from alpha ignored \u2014 versioned layout v=1 is authoritative."));

  // Charlie goes offline; alpha moves bravo and removes echo.
  mesh.unlink(kC, kA);
  mesh.unlink(kC, kB);
  save(kA, {{kA, {0, 0}}, {kB, {0, 1080}}}, {kE});
  expectConverged({kA, kB});
  EXPECT_EQ(e(kC).view().layout.layoutVersion.get(), 1);

  // Back, and connected to bravo only: bravo's newer layout wins on both ends.
  mesh.connectAndGreet(kC, kB);
  expectConverged({kA, kB, kC});
  EXPECT_EQ(e(kC).view().layout.layoutVersion.get(), 2);
  EXPECT_EQ(mesh.canvas(kC),
            (std::map<std::string, CanvasPoint>{{kA, {0, 0}}, {kB, {0, 1080}}, {kC, {-1920, 0}}}));
  ASSERT_TRUE(e(kC).view().layout.removedPeers.get().contains(kE));
  EXPECT_EQ(e(kC).view().layout.removedPeers.get().at(kE),
            (TopologyEntry{5280, 0, 1920, 1080, kE}));

  // Once everyone agrees, a new connection adopts nothing.
  const auto adoptionsBefore =
      logCount(kA, "LAYOUT_SNAPSHOT from") + logCount(kC, "LAYOUT_SNAPSHOT from");
  mesh.connectAndGreet(kC, kA);
  EXPECT_EQ(logCount(kA, "LAYOUT_SNAPSHOT from") + logCount(kC, "LAYOUT_SNAPSHOT from"),
            adoptionsBefore);
  expectConverged({kA, kB, kC});
}

TEST_F(LayoutConvergence, TwoSavesOfTheSameVersionSettleOnTheHigherOrigin) {
  // Alpha and bravo each save a version 1 while apart.
  save(kA, {{kA, {0, 0}}, {kB, {1920, 0}}});
  save(kB, {{kB, {0, 0}}, {kA, {0, 1080}}});
  ASSERT_EQ(e(kA).view().layout.layoutVersion.get(), 1);
  ASSERT_EQ(e(kB).view().layout.layoutVersion.get(), 1);

  mesh.connectAndGreet(kA, kB);
  expectConverged({kA, kB});
  EXPECT_EQ(e(kA).view().layout.layoutOrigin.get(), kB) << "BRAVO sorts above ALPHA";
  EXPECT_EQ(mesh.canvas(kA), (std::map<std::string, CanvasPoint>{{kA, {0, 1080}}, {kB, {0, 0}}}));

  // A newcomer adopts it; its own announcement places it where it says it is, on every
  // machine it greets.
  mesh.connectAndGreet(kC, kA);
  mesh.connectAndGreet(kC, kB);
  expectConverged({kA, kB, kC});
  EXPECT_EQ(e(kC).view().layout.layoutOrigin.get(), kB);
}

TEST_F(LayoutConvergence, AnUntrustedDevicesLayoutChangesNothingUntilItIsTrusted) {
  mesh.connectAndGreet(kA, kB);
  mesh.connectAndGreet(kA, kC);
  mesh.connectAndGreet(kB, kC);
  save(kA, {{kA, {0, 0}}, {kB, {1920, 0}}, {kC, {-1920, 0}}});

  // Delta holds a newer layout of its own.
  auto& d = mesh.add(kD, "delta");
  d.applyTopology({{kD, {0, 1080}}, {kA, {0, 0}}, {kB, {1920, 0}}, {kC, {-1920, 0}}});
  testPeer(d).layout().published.layoutVersion.set(4);
  d.broadcastTopology();
  ASSERT_EQ(d.view().layout.layoutVersion.get(), 5);

  const auto aTopology = e(kA).view().layout.peerTopology.get();
  mesh.link(kA, kD, /*aTrustsB=*/false, /*bTrustsA=*/true);
  mesh.greet(kA, kD);
  // From here on alpha only hears delta.
  const std::size_t sentBefore = mesh.sent.size();
  mesh.greet(kD, kA);
  mesh.pump();

  for (const char* id : {kA, kB, kC}) {
    EXPECT_EQ(e(id).view().layout.layoutVersion.get(), 1) << id;
    EXPECT_EQ(e(id).view().layout.layoutOrigin.get(), kA) << id;
  }
  EXPECT_EQ(e(kA).view().layout.peerTopology.get(), aTopology);
  EXPECT_FALSE(e(kA).view().geometry.peerDisplaySizes.get().contains(kD));
  for (std::size_t i = sentBefore; i < mesh.sent.size(); ++i)
    EXPECT_FALSE(mesh.sent[i].from == kA && mesh.sent[i].to != kD)
        << "alpha passed something on: " << mesh.sent[i].text;
  EXPECT_TRUE(mesh.machine(kA).console.hasMessage(
      "Holding layout messages from delta until the user trusts it."));

  // The user trusts delta: what it said is applied in order and spreads.
  mesh.trust(kA, kD);
  testPeer(e(kA)).releaseHeldLayoutMessages(kD);
  mesh.pump();
  expectConverged({kA, kB, kC, kD});
  EXPECT_EQ(e(kC).view().layout.layoutVersion.get(), 5);
  EXPECT_EQ(e(kC).view().layout.layoutOrigin.get(), kD);
  EXPECT_EQ(mesh.canvas(kB).at(kD), (CanvasPoint{0, 1080}));
  EXPECT_EQ(e(kA).view().geometry.peerDisplaySizes.get().at(kD), (Size{1920, 1080}));
  EXPECT_TRUE(testPeer(e(kA)).layout().held.empty());
}

class HeldLayoutMessagesTest : public LayoutConvergence {
 protected:
  HeldLayoutMessagesTest() {
    mesh.add(kD, "delta");
    mesh.link(kA, kD, /*aTrustsB=*/false, /*bTrustsA=*/true);
  }
  void fromDelta(const std::string& message) { testPeer(e(kA)).processMessage(message, kD); }
  static std::string announcement(std::int64_t x, const std::string& host = "delta") {
    return "TOPOLOGY_SYNC " +
           nlohmann::json{
               {"deviceId", kD}, {"hostname", host},          {"x", x}, {"y", 0}, {"w", 1920},
               {"h", 1080},      {"topologyConfigured", true}}
               .dump();
  }
};

TEST_F(HeldLayoutMessagesTest, EveryLayoutMessageKindIsHeldInArrivalOrder) {
  fromDelta("DISPLAY_INFO 2560 1440");
  fromDelta("DISPLAY_SCREENS 0,0,2560,1440");
  fromDelta(announcement(100));
  fromDelta("CANVAS_POSITION 7 8");
  fromDelta("PEER_LAYOUT Left 0.0 0.0");
  fromDelta(R"(LAYOUT_SNAPSHOT 3 DELTA-4444 {"DELTA-4444":{"x":1,"y":2,"w":3,"h":4}})");
  auto& a = e(kA);
  EXPECT_EQ(testPeer(a).layout().held.at(kD).size(), 6u);
  EXPECT_TRUE(a.view().geometry.peerDisplaySizes.get().empty());
  EXPECT_TRUE(a.view().geometry.peerScreenLayouts.get().empty());
  EXPECT_TRUE(a.view().layout.peerTopology.get().empty());
  EXPECT_TRUE(a.view().layout.edgePeerMap.get().empty());
  EXPECT_EQ(a.view().layout.myCanvasX.get(), 0);
  EXPECT_EQ(a.view().layout.layoutVersion.get(), 0);
  EXPECT_EQ(a.view().geometry.remoteDisplayW.get(), 0);

  mesh.trust(kA, kD);
  mesh.machine(kA).console.clear();
  testPeer(a).releaseHeldLayoutMessages(kD);
  auto log = mesh.machine(kA).console.messages();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0], "Applying 6 held layout message(s) from delta.");
  EXPECT_EQ(log[1], "Remote display DELTA-4444: 2560\u00d71440");
  EXPECT_EQ(log[2], "Remote screens DELTA-4444 (1): 0,0,2560,1440");
  EXPECT_EQ(log[3], "TOPOLOGY_SYNC from delta: x=100 y=0 w=1920 h=1080");
  EXPECT_TRUE(log[4].starts_with("CANVAS_POSITION from delta: x=7 y=8")) << log[4];
  EXPECT_EQ(a.view().layout.layoutVersion.get(), 3) << "the snapshot came last";
  EXPECT_EQ(a.view().layout.myCanvasX.get(), 7) << "the snapshot did not mention alpha";
  EXPECT_TRUE(testPeer(a).layout().held.empty());
}

TEST_F(HeldLayoutMessagesTest, TheQueueKeepsTheLatestWithinItsBounds) {
  for (int i = 0; i < 100; ++i)
    fromDelta(announcement(i));
  EXPECT_EQ(testPeer(e(kA)).layout().held.at(kD).size(), HeldLayoutMessages::maxMessages);
  std::size_t overflowLines = 0;
  for (const auto& line : mesh.machine(kA).console.messages())
    if (line.find("exceed what is kept") != std::string::npos) ++overflowLines;
  EXPECT_EQ(overflowLines, 1u) << "said once, not once per message";

  // Large snapshots are held by bytes as well as by count.
  const std::string padding(1000000, 'x');
  for (int i = 0; i < 12; ++i)
    fromDelta("LAYOUT_SNAPSHOT " + std::to_string(i + 1) +
              " DELTA-4444 {\"DELTA-4444\":{\"x\":0,"
              "\"y\":0,\"w\":1,\"h\":1,\"hostname\":\"" +
              padding + "\"}}");
  const auto& held = testPeer(e(kA)).layout().held.at(kD);
  EXPECT_LE(held.bytes(), HeldLayoutMessages::maxBytes);
  EXPECT_LT(held.size(), 12u);

  mesh.trust(kA, kD);
  testPeer(e(kA)).releaseHeldLayoutMessages(kD);
  EXPECT_EQ(e(kA).view().layout.layoutVersion.get(), 12) << "the latest snapshot survived";
}

TEST_F(HeldLayoutMessagesTest, DroppedMessagesAreNeverApplied) {
  fromDelta(announcement(100));
  fromDelta("CANVAS_POSITION 7 8");
  testPeer(e(kA)).dropHeldLayoutMessages(kD);
  EXPECT_TRUE(mesh.machine(kA).console.hasMessage("Dropped 2 held layout message(s) from delta."));

  mesh.trust(kA, kD);
  testPeer(e(kA)).releaseHeldLayoutMessages(kD);
  EXPECT_FALSE(e(kA).view().layout.peerTopology.get().contains(kD));
  EXPECT_EQ(e(kA).view().layout.myCanvasX.get(), 0);
}

TEST_F(HeldLayoutMessagesTest, ReleasingAPeerThatIsStillNotTrustedHoldsItsMessagesAgain) {
  fromDelta(announcement(100));
  testPeer(e(kA)).releaseHeldLayoutMessages(kD);
  EXPECT_FALSE(e(kA).view().layout.peerTopology.get().contains(kD));
  EXPECT_EQ(testPeer(e(kA)).layout().held.at(kD).size(), 1u);
}

TEST_F(HeldLayoutMessagesTest, StoppingSharingForgetsWhatWasHeld) {
  fromDelta(announcement(100));
  e(kA).stop();
  EXPECT_TRUE(testPeer(e(kA)).layout().held.empty());
}

TEST_F(HeldLayoutMessagesTest, QueuesOfConnectionsThatAreGoneDoNotLinger) {
  auto& a = e(kA);
  testPeer(a).addConnection("incoming-ab12", std::make_shared<sim::InertConnection>());
  testPeer(a).processMessage(announcement(1), "incoming-ab12");
  ASSERT_TRUE(testPeer(a).layout().held.contains("incoming-ab12"));
  // The greeting renamed it; the old key's queue goes with the next held message.
  testPeer(a).connections().table.erase("incoming-ab12");
  fromDelta(announcement(2));
  EXPECT_FALSE(testPeer(a).layout().held.contains("incoming-ab12"));
  EXPECT_TRUE(testPeer(a).layout().held.contains(kD));
}

}  // namespace
}  // namespace lumivane
