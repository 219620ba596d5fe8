#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/MeshSupport.hpp"
#include "engine/SettingsKeys.hpp"

namespace lumivane {
namespace {

constexpr const char* kA = "ALPHA-1111";
constexpr const char* kB = "BRAVO-2222";
constexpr const char* kC = "CHARLIE-33";
constexpr const char* kD = "DELTA-4444";
constexpr const char* kE = "ECHO-5555";  // a machine that is never online here

// Trusted copies on one mesh that find each other, connect and greet on their own; a machine
// goes offline behind a partition that outlasts the transport's drop time.
class LayoutConvergence : public ::testing::Test {
 protected:
  LayoutConvergence() {
    mesh.add({.id = kA, .host = "alpha", .address = "10.0.0.1"});
    mesh.add({.id = kB,
              .host = "bravo",
              .address = "10.0.0.2",
              .displays = {{0, 0, 1920, 1080}, {1920, 0, 1440, 900}}});
    mesh.add({.id = kC, .host = "charlie", .address = "10.0.0.3"});
  }

  ShareManager& e(const std::string& id) { return mesh.engine(id); }
  std::map<std::string, CanvasPoint> canvas(const std::string& id) { return test::canvas(e(id)); }

  // Starts the machines that are not running yet and lets them find each other.
  void bringUp(const std::vector<std::string>& ids) {
    for (const auto& id : ids)
      if (!e(id).view().lifecycle.isRunning.get()) mesh.start(id);
    ASSERT_TRUE(mesh.settle());
  }
  // Nothing crosses between the two, and their connection has failed.
  void cutOff(const std::string& a, const std::string& b) {
    mesh.partition(a, b);
    mesh.loop.advance(mesh.net.options().dropTime + mesh.net.options().keepAliveIdle + 10);
    ASSERT_FALSE(connected(a, b));
  }
  void reconnect(const std::string& a, const std::string& b) {
    mesh.heal(a, b);
    for (int i = 0; i < 60 && !connected(a, b); ++i)
      mesh.loop.advance(1);
    ASSERT_TRUE(connected(a, b));
    ASSERT_TRUE(mesh.settle());
  }
  bool connected(const std::string& a, const std::string& b) {
    auto peers = test::connectedPeers(e(a));
    return std::find(peers.begin(), peers.end(), b) != peers.end();
  }

  // The editor's save on `id`: positions, removals, then the broadcast.
  void save(const std::string& id, const std::map<std::string, Point>& positions,
            const std::set<std::string>& removed = {}) {
    e(id).applyTopology(positions);
    if (!removed.empty()) e(id).removePeers(removed);
    e(id).broadcastTopology();
    ASSERT_TRUE(mesh.settle());
  }

  void expectConverged(const std::vector<std::string>& ids) {
    const auto& first = e(ids.front());
    for (const auto& id : ids) {
      SCOPED_TRACE(id);
      EXPECT_EQ(e(id).view().layout.layoutVersion.get(), first.view().layout.layoutVersion.get());
      EXPECT_EQ(e(id).view().layout.layoutOrigin.get(), first.view().layout.layoutOrigin.get());
      EXPECT_EQ(canvas(id), canvas(ids.front()));
      EXPECT_EQ(e(id).view().layout.removedPeers.get(), first.view().layout.removedPeers.get());
    }
  }

  std::size_t logCount(const std::string& id, const std::string& prefix) {
    return test::count(mesh.machine(id), prefix);
  }

  sim::Mesh mesh;
};

TEST_F(LayoutConvergence, ASaveReachesEveryMachineAndOneThatMissedItCatchesUpLater) {
  mesh.trustAll();
  bringUp({kA, kB, kC});
  EXPECT_EQ(e(kA).view().layout.layoutVersion.get(), 0);

  save(kA, {{kA, {0, 0}}, {kB, {1920, 0}}, {kC, {-1920, 0}}, {kE, {5280, 0}}});
  expectConverged({kA, kB, kC});
  EXPECT_EQ(e(kC).view().layout.layoutVersion.get(), 1);
  EXPECT_EQ(e(kC).view().layout.layoutOrigin.get(), kA);
  EXPECT_EQ(canvas(kC), (std::map<std::string, CanvasPoint>{
                            {kA, {0, 0}}, {kB, {1920, 0}}, {kC, {-1920, 0}}, {kE, {5280, 0}}}));
  EXPECT_EQ(e(kC).view().layout.peerTopology.get().at(kB).w, 3360)
      << "sized by what bravo reported";
  EXPECT_TRUE(mesh.machine(kB).console.hasMessage(
      "CANVAS_POSITION from alpha ignored \u2014 versioned layout v=1 is authoritative."));

  // Charlie goes offline; alpha moves bravo and removes echo.
  cutOff(kC, kA);
  cutOff(kC, kB);
  save(kA, {{kA, {0, 0}}, {kB, {0, 1080}}}, {kE});
  expectConverged({kA, kB});
  EXPECT_EQ(e(kC).view().layout.layoutVersion.get(), 1);

  // Back, and connected to bravo only: bravo's newer layout wins on both ends.
  reconnect(kC, kB);
  ASSERT_FALSE(connected(kC, kA));
  expectConverged({kA, kB, kC});
  EXPECT_EQ(e(kC).view().layout.layoutVersion.get(), 2);
  EXPECT_EQ(canvas(kC),
            (std::map<std::string, CanvasPoint>{{kA, {0, 0}}, {kB, {0, 1080}}, {kC, {-1920, 0}}}));
  ASSERT_TRUE(e(kC).view().layout.removedPeers.get().contains(kE));
  EXPECT_EQ(e(kC).view().layout.removedPeers.get().at(kE),
            (TopologyEntry{5280, 0, 1920, 1080, kE}));

  // Once everyone agrees, a new connection adopts nothing.
  const auto adoptionsBefore =
      logCount(kA, "LAYOUT_SNAPSHOT from") + logCount(kC, "LAYOUT_SNAPSHOT from");
  reconnect(kC, kA);
  EXPECT_EQ(logCount(kA, "LAYOUT_SNAPSHOT from") + logCount(kC, "LAYOUT_SNAPSHOT from"),
            adoptionsBefore);
  expectConverged({kA, kB, kC});
}

TEST_F(LayoutConvergence, TwoSavesOfTheSameVersionSettleOnTheHigherOrigin) {
  // Alpha and bravo each save a version 1 while apart (not running yet).
  mesh.trustAll();
  save(kA, {{kA, {0, 0}}, {kB, {1920, 0}}});
  save(kB, {{kB, {0, 0}}, {kA, {0, 1080}}});
  ASSERT_EQ(e(kA).view().layout.layoutVersion.get(), 1);
  ASSERT_EQ(e(kB).view().layout.layoutVersion.get(), 1);

  bringUp({kA, kB});
  expectConverged({kA, kB});
  EXPECT_EQ(e(kA).view().layout.layoutOrigin.get(), kB) << "BRAVO sorts above ALPHA";
  EXPECT_EQ(canvas(kA), (std::map<std::string, CanvasPoint>{{kA, {0, 1080}}, {kB, {0, 0}}}));

  // A newcomer adopts it; its own announcement places it where it says it is, on every
  // machine it greets.
  bringUp({kC});
  ASSERT_TRUE(connected(kC, kA) && connected(kC, kB));
  expectConverged({kA, kB, kC});
  EXPECT_EQ(e(kC).view().layout.layoutOrigin.get(), kB);
}

TEST_F(LayoutConvergence, AnUntrustedDevicesLayoutChangesNothingUntilItIsTrusted) {
  // Delta, reachable from alpha only, trusts alpha; nobody has trusted delta yet.
  mesh.add({.id = kD, .host = "delta", .address = "10.0.0.4", .prepare = [](sim::SimMachine& m) {
              m.settings.set(SettingsKeys::layoutVersion, 4);
            }});
  mesh.trust(kA, kB);
  mesh.trust(kA, kC);
  mesh.trust(kB, kC);
  mesh.trustOneWay(kD, kA);
  mesh.partition(kD, kB);
  mesh.partition(kD, kC);
  bringUp({kA, kB, kC});
  save(kA, {{kA, {0, 0}}, {kB, {1920, 0}}, {kC, {-1920, 0}}});

  // Delta holds a newer layout of its own.
  auto& d = e(kD);
  d.applyTopology({{kD, {0, 1080}}, {kA, {0, 0}}, {kB, {1920, 0}}, {kC, {-1920, 0}}});
  d.broadcastTopology();
  ASSERT_EQ(d.view().layout.layoutVersion.get(), 5);

  const auto aTopology = e(kA).view().layout.peerTopology.get();
  // From here on alpha only hears delta.
  const std::size_t sentBefore = mesh.sent.size();
  mesh.start(kD);
  ASSERT_TRUE(mesh.settle());
  ASSERT_TRUE(connected(kA, kD));

  for (const char* id : {kA, kB, kC}) {
    EXPECT_EQ(e(id).view().layout.layoutVersion.get(), 1) << id;
    EXPECT_EQ(e(id).view().layout.layoutOrigin.get(), kA) << id;
  }
  EXPECT_EQ(e(kA).view().layout.peerTopology.get(), aTopology);
  EXPECT_FALSE(e(kA).view().geometry.peerDisplaySizes.get().contains(kD));
  // Its greeting to delta announces its own place to everyone; nothing else goes out.
  const std::string ownAnnouncement = "\"deviceId\":\"" + std::string(kA) + "\"";
  for (std::size_t i = sentBefore; i < mesh.sent.size(); ++i) {
    const auto& f = mesh.sent[i];
    // Delta's connection goes by a provisional key until its greeting names it.
    const bool toDelta = f.to == kD || f.to.starts_with("incoming-");
    if (f.from != kA || toDelta || f.text == "LIVENESS_PROBE") continue;
    EXPECT_TRUE(f.text.starts_with("TOPOLOGY_SYNC ") &&
                f.text.find(ownAnnouncement) != std::string::npos)
        << "alpha passed something on: " << f.text;
  }
  EXPECT_TRUE(mesh.machine(kA).console.hasMessage(
      "Holding layout messages from delta until the user trusts it."));

  // The user trusts delta: what it said is applied in order and spreads.
  e(kA).resolvePeerConfirmation(kD, true);
  ASSERT_TRUE(mesh.settle());
  expectConverged({kA, kB, kC, kD});
  EXPECT_EQ(e(kC).view().layout.layoutVersion.get(), 5);
  EXPECT_EQ(e(kC).view().layout.layoutOrigin.get(), kD);
  EXPECT_EQ(canvas(kB).at(kD), (CanvasPoint{0, 1080}));
  EXPECT_EQ(e(kA).view().geometry.peerDisplaySizes.get().at(kD), (Size{1920, 1080}));
  EXPECT_FALSE(test::holdsLayoutMessages(e(kA)));
}

// Alpha, running, and delta, a party alpha has not trusted, that says what the test writes.
class HeldLayoutMessagesTest : public LayoutConvergence {
 protected:
  HeldLayoutMessagesTest() : delta(mesh.addScriptedPeer(kD, "delta", "10.0.0.4")) {
    mesh.start(kA);
    mesh.settle();
    mesh.connectScripted(kD, kA);
  }
  void fromDelta(const std::string& message) {
    delta.send(message);
    mesh.loop.advance(0.05);
  }
  // The user's "Trust" on alpha's prompt for delta.
  void trustDelta() { e(kA).resolvePeerConfirmation(kD, true); }
  std::size_t held() { return test::heldLayoutMessages(e(kA), kD); }

  sim::ScriptedPeer& delta;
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
  EXPECT_EQ(held(), 6u);
  EXPECT_TRUE(a.view().geometry.peerDisplaySizes.get().empty());
  EXPECT_TRUE(a.view().geometry.peerScreenLayouts.get().empty());
  EXPECT_TRUE(a.view().layout.peerTopology.get().empty());
  EXPECT_TRUE(a.view().layout.edgePeerMap.get().empty());
  EXPECT_EQ(a.view().layout.myCanvasX.get(), 0);
  EXPECT_EQ(a.view().layout.layoutVersion.get(), 0);
  EXPECT_EQ(a.view().geometry.remoteDisplayW.get(), 0);

  mesh.machine(kA).console.clear();
  trustDelta();
  auto all = mesh.machine(kA).console.messages();
  auto log = std::find(all.begin(), all.end(), "Applying 6 held layout message(s) from delta.");
  ASSERT_GE(all.end() - log, 6);
  EXPECT_EQ(log[1], "Remote display DELTA-4444: 2560\u00d71440");
  EXPECT_EQ(log[2], "Remote screens DELTA-4444 (1): 0,0,2560,1440");
  EXPECT_EQ(log[3], "TOPOLOGY_SYNC from delta: x=100 y=0 w=1920 h=1080");
  EXPECT_TRUE(log[4].starts_with("CANVAS_POSITION from delta: x=7 y=8")) << log[4];
  EXPECT_EQ(a.view().layout.layoutVersion.get(), 3) << "the snapshot came last";
  EXPECT_EQ(a.view().layout.myCanvasX.get(), 7) << "the snapshot did not mention alpha";
  EXPECT_FALSE(test::holdsLayoutMessages(a));
}

TEST_F(HeldLayoutMessagesTest, TheQueueKeepsTheLatestWithinItsBounds) {
  for (int i = 0; i < 100; ++i)
    fromDelta(announcement(i));
  EXPECT_EQ(held(), HeldLayoutMessages::maxMessages);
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
  EXPECT_LE(test::heldLayoutBytes(e(kA), kD), HeldLayoutMessages::maxBytes);
  EXPECT_LT(held(), 12u);

  trustDelta();
  EXPECT_EQ(e(kA).view().layout.layoutVersion.get(), 12) << "the latest snapshot survived";
}

TEST_F(HeldLayoutMessagesTest, DroppedMessagesAreNeverApplied) {
  fromDelta(announcement(100));
  fromDelta("CANVAS_POSITION 7 8");
  // Delta's connection closes: what it said goes with it.
  delta.close();
  mesh.loop.advance(0.1);
  EXPECT_TRUE(mesh.machine(kA).console.hasMessage("Dropped 2 held layout message(s) from delta."));

  mesh.connectScripted(kD, kA);
  trustDelta();
  EXPECT_FALSE(e(kA).view().layout.peerTopology.get().contains(kD));
  EXPECT_EQ(e(kA).view().layout.myCanvasX.get(), 0);
}

TEST_F(HeldLayoutMessagesTest, ReleasingAPeerThatIsStillNotTrustedHoldsItsMessagesAgain) {
  fromDelta(announcement(100));
  testPeer(e(kA)).releaseHeldLayoutMessages(kD);
  EXPECT_FALSE(e(kA).view().layout.peerTopology.get().contains(kD));
  EXPECT_EQ(held(), 1u);
}

TEST_F(HeldLayoutMessagesTest, StoppingSharingForgetsWhatWasHeld) {
  fromDelta(announcement(100));
  e(kA).stop();
  EXPECT_FALSE(test::holdsLayoutMessages(e(kA)));
}

TEST_F(HeldLayoutMessagesTest, QueuesOfConnectionsThatAreGoneDoNotLinger) {
  // Delta connects again and speaks before it greets: held under the provisional key.
  mesh.connectScripted(kD, kA, std::nullopt);
  fromDelta(announcement(1));
  const auto provisional = test::heldLayoutKeys(e(kA));
  ASSERT_EQ(provisional.size(), 1u);
  ASSERT_TRUE(provisional[0].starts_with("incoming-")) << provisional[0];
  // The greeting renames it; the old key's queue goes with the next held message.
  fromDelta("PEER_HELLO DELTA-4444 delta linux");
  fromDelta(announcement(2));
  EXPECT_EQ(test::heldLayoutKeys(e(kA)), std::vector<std::string>{kD});
}

}  // namespace
}  // namespace lumivane
