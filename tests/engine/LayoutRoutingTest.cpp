/*
 * Tests how the engine picks the peer beyond one of this machine's display edges from the shared
 * canvas, maps local cursor points onto the canvas, decides when canvas routing is active, and
 * drops edge assignments the canvas contradicts. The fixture builds this machine beside three
 * scripted peers it trusts, and each test connects some of them and writes placements straight
 * into the published layout state before asking the engine. Routing only sees connected peers, so
 * a test's link and place calls together decide what the engine can choose.
 */
#include <gtest/gtest.h>

#include "engine/MeshSupport.hpp"
#include "engine/SettingsKeys.hpp"

namespace lumivane {
namespace {

constexpr const char* kSelf = "SELF-0000";
constexpr const char* kPeer = "PEER-1111";
constexpr const char* kOther = "PEER-2222";
constexpr const char* kThird = "PEER-3333";

// This machine and three trusted peers that connect and greet, and say nothing else.
class LayoutRouting : public ::testing::Test {
 protected:
  // Call once per test before link or place. Setting topologyConfigured marks this machine as
  // placed; tests that need it unplaced set it back to false.
  ShareManager& build(std::vector<Rect> displays = {{0, 0, 1920, 1080}}) {
    mesh.add({.id = kSelf, .host = "self", .address = "10.0.0.1", .displays = std::move(displays)});
    mesh.addScriptedPeer(kPeer, "studio", "10.0.0.2");
    mesh.addScriptedPeer(kOther, "attic", "10.0.0.3");
    mesh.addScriptedPeer(kThird, "cellar", "10.0.0.4");
    for (const char* peer : {kPeer, kOther, kThird})
      mesh.trust(kSelf, peer);
    auto& e = mesh.engine(kSelf);
    testPeer(e).layout().published.topologyConfigured.set(true);
    return e;
  }
  // Starts this machine on the first link only, so later links reuse the running engine before the
  // scripted peer connects and greets.
  void link(const std::string& peer) {
    if (!mesh.engine(kSelf).view().lifecycle.isRunning.get()) {
      mesh.start(kSelf);
      mesh.settle();
    }
    mesh.connectScripted(peer, kSelf);
  }
  // The short advance lets the engine handle the closed connection before the next assertion.
  void unlink(const std::string& peer) {
    mesh.scriptedPeer(peer).close();
    loop.advance(0.1);
  }
  // Copies the published topology, replaces one entry and republishes the whole map, so earlier
  // placements of other peers survive.
  void place(ShareManager& e, const std::string& id, TopologyEntry entry) {
    auto topology = e.view().layout.peerTopology.get();
    topology[id] = std::move(entry);
    testPeer(e).layout().published.peerTopology.set(topology);
  }
  std::vector<std::string> messages() { return mesh.machine(kSelf).console.messages(); }

  sim::Mesh mesh;
  sim::SimEventLoop& loop = mesh.loop;
};

TEST_F(LayoutRouting, ResolvesThePeerBeyondAnEdgeWithinTheThresholdAndAHalfOpenSpan) {
  auto& e = build();
  link(kPeer);
  // The cursor sits on the right edge at x 1919 of a 1920-wide display. A peer at y 0 and 900 high
  // covers rows 0 to 899. At x 2120 the gap is 200 and counts; at 2121 it is 201 and does not. At
  // 1720 the overlap is 200 and counts; at 1719 it is 201 and does not.
  struct Case {
    std::int64_t peerX;
    double cursorY;
    bool adjacent;
  } cases[] = {
      {1920, 899, true},                      // the peer's last row
      {1920, 900, false},                     // its far end is not part of it
      {1920, 0, true},                        // its near end is
      {2120, 500, true},                      // a 200-point gap
      {2121, 500, false}, {1720, 500, true},  // 200 points of overlap
      {1719, 500, false},
  };
  for (const auto& c : cases) {
    place(e, kPeer, {c.peerX, 0, 1440, 900, "studio"});
    auto peer = e.resolveAdjacentPeer(SelectedEdge::right, {1919, c.cursorY});
    EXPECT_EQ(peer.has_value(), c.adjacent) << "x=" << c.peerX << " y=" << c.cursorY;
    if (peer) {
      EXPECT_EQ(*peer, kPeer);
    }
  }
}

TEST_F(LayoutRouting, TranslatesTheCursorFromTheLocalDisplaysToTheCanvas) {
  // A second display left of the primary: local x runs from -1920, the box is 3840 wide.
  auto& e = build({{0, 0, 1920, 1080}, {-1920, 0, 1920, 1080}});
  // The canvas origin (100, -50) is the box's top-left, so local x -1920 maps to canvas x 100.
  testPeer(e).layout().published.myCanvasX.set(100);
  testPeer(e).layout().published.myCanvasY.set(-50);
  link(kPeer);
  link(kOther);
  place(e, kPeer, {100 + 3840, -50, 1920, 1080, "studio"});  // right of the whole box
  place(e, kOther, {100, -50 - 900, 1920, 900, "attic"});    // above its left half

  // Local (1919, 1079) becomes canvas (100 + 3839, -50 + 1079) = (3939, 1029), one point left of
  // the peer at 3940.
  EXPECT_EQ(e.resolveAdjacentPeer(SelectedEdge::right, {1919, 1079}), kPeer);
  // Local x -1920 becomes canvas x 100, inside attic's span from 100 to 2020. Attic ends at y -950
  // + 900 = -50, the box's top.
  EXPECT_EQ(e.resolveAdjacentPeer(SelectedEdge::top, {-1920, 0}), kOther);
  // Above the primary display lies the right half of the box, where nobody is.
  EXPECT_EQ(e.resolveAdjacentPeer(SelectedEdge::top, {0, 0}), std::nullopt);
  // Nothing is placed left of the box, so the left edge finds nobody.
  EXPECT_EQ(e.resolveAdjacentPeer(SelectedEdge::left, {-1920, 500}), std::nullopt);
}

// Only kOther is connected; kPeer's placement is ignored until its own link.
TEST_F(LayoutRouting, APlacedPeerThatIsNotConnectedIsNeverChosen) {
  auto& e = build();
  link(kOther);
  place(e, kPeer, {1920, 0, 1920, 1080, "studio"});
  EXPECT_EQ(e.resolveAdjacentPeer(SelectedEdge::right, {1919, 500}), std::nullopt);
  link(kPeer);
  EXPECT_EQ(e.resolveAdjacentPeer(SelectedEdge::right, {1919, 500}), kPeer);
}

// topologyActive needs both this machine placed and some placed peer connected; each half is
// switched off in turn.
TEST_F(LayoutRouting, TheCanvasRoutesOnlyWhenThisMachineAndAConnectedPeerArePlaced) {
  auto& e = build();
  testPeer(e).layout().published.topologyConfigured.set(false);
  place(e, kPeer, {1920, 0, 1920, 1080, "studio"});
  link(kPeer);
  EXPECT_FALSE(e.topologyActive()) << "this machine is not placed";
  testPeer(e).layout().published.topologyConfigured.set(true);
  EXPECT_TRUE(e.topologyActive());
  unlink(kPeer);
  link(kOther);
  EXPECT_FALSE(e.topologyActive()) << "the placed peer is not connected";
}

// With no placements, one peer leaves nothing to choose. Two unassigned peers count as unassigned
// only once an edge assignment exists, while three count without one.
TEST_F(LayoutRouting, UnassignedPeersCountOnlyWhenThereIsAChoiceToMake) {
  auto& e = build();
  testPeer(e).layout().published.topologyConfigured.set(false);
  link(kPeer);
  EXPECT_FALSE(e.hasUnassignedPeers()) << "one peer";
  link(kOther);
  EXPECT_FALSE(e.hasUnassignedPeers()) << "two peers, no edge assignments";
  testPeer(e).layout().published.edgePeerMap.set({{SelectedEdge::left, kPeer}});
  EXPECT_TRUE(e.hasUnassignedPeers()) << "two peers, one of them assigned";
  testPeer(e).layout().published.edgePeerMap.set({});
  link(kThird);
  EXPECT_TRUE(e.hasUnassignedPeers()) << "three peers, none placed";

  testPeer(e).layout().published.topologyConfigured.set(true);
  place(e, kPeer, {1920, 0, 1920, 1080, "studio"});
  place(e, kOther, {-1920, 0, 1920, 1080, "attic"});
  testPeer(e).layout().published.edgePeerMap.set({{SelectedEdge::bottom, kThird}});
  EXPECT_FALSE(e.hasUnassignedPeers()) << "two placed, one assigned";
}

TEST_F(LayoutRouting, EdgeAssignmentsThatTheCanvasContradictsAreDropped) {
  auto& e = build();
  place(e, kPeer, {1920, 0, 1920, 1080, "studio"});  // to the right
  place(e, kOther, {0, 0, 1920, 1080, "attic"});     // centred on this machine
  // Centre exactly diagonal, up and to the right: (2460, -960) against (960, 540).
  place(e, kThird, {1500, -1500, 1920, 1080, "cellar"});
  mesh.machine(kSelf).console.clear();

  // Left to kPeer contradicts its placement on the right, and top to the exactly diagonal kThird
  // is dropped too. Bottom to the centred kOther survives, and so does the unplaced id, which the
  // canvas says nothing about.
  testPeer(e).layout().published.edgePeerMap.set({{SelectedEdge::left, kPeer},
                                                  {SelectedEdge::top, kThird},
                                                  {SelectedEdge::bottom, kOther},
                                                  {SelectedEdge::right, "UNPLACED-9"}});
  testPeer(e).reconcileEdgePeerMap("layout save");

  EXPECT_EQ(e.view().layout.edgePeerMap.get(),
            (std::map<SelectedEdge, std::string>{{SelectedEdge::bottom, kOther},
                                                 {SelectedEdge::right, "UNPLACED-9"}}));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "edgePeerMap reconciled (#181, layout save): dropped Left \u2192 PEER-111 "
                "\u2014 contradicts topology facing.",
                "edgePeerMap reconciled (#181, layout save): dropped Top \u2192 PEER-333 "
                "\u2014 contradicts topology facing."}))
      << "peers that never greeted are named by their id's first 8 characters";
  // The two surviving assignments are written to settings as well.
  auto stored = mesh.machine(kSelf).settings.value(SettingsKeys::edgePeerMap);
  ASSERT_TRUE(stored && stored->asDictionary());
  EXPECT_EQ(stored->asDictionary()->size(), 2u);

  // Nothing left to drop: no log and no write.
  const auto writes = mesh.machine(kSelf).settings.writeCountForTest();
  // A second pass finds nothing to drop, so the settings write count and the log stay unchanged.
  testPeer(e).reconcileEdgePeerMap("layout save");
  EXPECT_EQ(mesh.machine(kSelf).settings.writeCountForTest(), writes);
  EXPECT_EQ(messages().size(), 2u);
}

TEST_F(LayoutRouting, DisplayChangesReconcileTheEdgeMapButNotWithoutAnyDisplays) {
  auto& e = build();
  link(kPeer);  // host name known now
  place(e, kPeer, {1920, 0, 1920, 1080, "studio"});
  testPeer(e).layout().published.edgePeerMap.set({{SelectedEdge::left, kPeer}});

  // With no displays there is no box; the advance lets the change notification run, yet the
  // assignment is kept.
  mesh.machine(kSelf).displays.rearrange({});
  loop.advance(0.1);
  EXPECT_EQ(e.view().layout.edgePeerMap.get().size(), 1u) << "no box, nothing to judge by";

  // A display comes back, so reconciling runs with reason "screen bounds" and names the greeted
  // peer by its host name.
  mesh.machine(kSelf).displays.rearrange({sim::SimDisplays::display({0, 0, 1920, 1080})});
  loop.advance(0.1);
  EXPECT_TRUE(e.view().layout.edgePeerMap.get().empty());
  EXPECT_TRUE(mesh.machine(kSelf).console.hasMessage(
      "edgePeerMap reconciled (#181, screen bounds): dropped Left \u2192 studio \u2014 "
      "contradicts topology facing."));
}

}  // namespace
}  // namespace lumivane
