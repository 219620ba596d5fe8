/*
 * Exercises the layout editor view, which places this computer and its peers on a fixed canvas,
 * snaps them, works out which ones touch, and on save hands the arrangement to the engine through
 * a set of actions. The fixture owns one simulated machine whose engine state is written directly
 * through the test peer. That state covers the local box and screens, this computer's canvas home,
 * connected ids, topology, tombstones, reported sizes and greeted hostnames. open() builds a new
 * view from that state on each call, so tests set state first. Its recording actions log every
 * save operation's name in calls and keep their last arguments.
 */
#include "engine/DisplayLayoutView.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/SettingsKeys.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

using ::testing::ElementsAre;
using XY = std::pair<double, double>;
using Positions = std::map<std::string, XY>;

constexpr const char* kSelf = "M-SELF";

// One engine on simulated ports whose layout state a test arranges by hand, and the editor
// opened on it, with every save operation recorded in the order it came.
class DisplayLayoutViewTest : public ::testing::Test {
 protected:
  DisplayLayoutViewTest() {
    // The device id must be in the settings before build() so the engine takes kSelf as its own
    // id; setLocal writes into the built engine, so it has to come after.
    machine.settings.set(SettingsKeys::deviceId, std::string(kSelf));
    machine.build();
    setLocal(0, 0, 1920, 1080);
  }

  ShareManager& e() { return *machine.engine; }
  ShareManagerTestPeer peer() { return testPeer(e()); }

  // Overrides the measured local box and screen list; the screen list defaults to empty.
  void setLocal(double minX, double minY, double maxX, double maxY,
                std::vector<Rect> screens = {}) {
    auto& g = peer().geometry();
    g.cachedMinX = minX;
    g.cachedMinY = minY;
    g.cachedMaxX = maxX;
    g.cachedMaxY = maxY;
    g.cachedScreenRects = std::move(screens);
  }
  // Sets this computer's canvas position and whether the topology counts as configured, which
  // decides whether a peer sitting on this corner is placed again.
  void setHome(std::int64_t x, std::int64_t y, bool configured = true) {
    peer().layout().published.myCanvasX.set(x);
    peer().layout().published.myCanvasY.set(y);
    peer().layout().published.topologyConfigured.set(configured);
  }
  void connect(std::vector<std::string> ids) {
    peer().connections().published.connectedPeerIds.set(std::move(ids));
  }
  void place(TopologyMap topology) { peer().layout().published.peerTopology.set(topology); }
  void tombstone(TopologyMap removed) { peer().layout().published.removedPeers.set(removed); }
  void sizes(std::map<std::string, Size> s) { peer().geometry().published.peerDisplaySizes.set(s); }
  void greeted(std::map<std::string, std::string> names) {
    peer().connections().peerHostnames = std::move(names);
  }

  DisplayLayoutView& open() {
    // Replaces any earlier view; these actions only record, so saving through them runs no engine
    // operation.
    view = std::make_unique<DisplayLayoutView>(
        e(), DisplayLayoutView::Actions{
                 .applyTopology =
                     [this](const std::map<std::string, Point>& positions) {
                       calls.push_back("applyTopology");
                       applied = positions;
                     },
                 .removePeers =
                     [this](const std::set<std::string>& ids) {
                       calls.push_back("removePeers");
                       removed = ids;
                     },
                 .broadcastTopology = [this] { calls.push_back("broadcastTopology"); },
                 .dismiss = [this] { calls.push_back("dismiss"); }});
    return *view;
  }
  Positions positions() const {
    Positions out;
    // Converts points to pairs so whole arrangements compare with EXPECT_EQ.
    for (const auto& [id, p] : view->positions())
      out[id] = {p.x, p.y};
    return out;
  }
  // The view point at the centre of a machine's rectangle.
  Point centreOf(const std::string& id) const {
    // canvasRect is in view coordinates, so the centre point suits tap and drag calls.
    const Rect r = view->canvasRect(id);
    return {r.x + r.w / 2, r.y + r.h / 2};
  }

  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
  std::unique_ptr<DisplayLayoutView> view;
  std::vector<std::string> calls;
  std::map<std::string, Point> applied;
  std::set<std::string> removed;
};

TEST_F(DisplayLayoutViewTest, ConnectedPeersWithoutAPlaceLineUpToTheRightInIdOrder) {
  // Home is (100, 50) and this computer is 1920 wide, so the first unplaced peer goes to 100 +
  // 1920 = 2020 at the same y. The next starts after the first one's width: 2020 + 1280.7 gives
  // 3300, cut to a whole point. A peer in the topology but not connected, like P-C, keeps its
  // place; provisional and tombstoned ids get none.
  struct Case {
    const char* name;
    std::vector<std::string> connected;
    TopologyMap topology;
    TopologyMap removed;
    bool configured;
    std::map<std::string, Size> sizes;
    Positions expected;
  } cases[] = {
      {"one peer without a position goes right of this computer",
       {"P-A"},
       {},
       {},
       true,
       {},
       {{kSelf, {100, 50}}, {"P-A", {2020, 50}}}},
      {"of two, the one whose id sorts first goes first; the next follows its width",
       {"P-B", "P-A"},
       {},
       {},
       true,
       {{"P-A", {1280.7, 800}}, {"P-B", {1440, 900}}},
       {{kSelf, {100, 50}}, {"P-A", {2020, 50}}, {"P-B", {3300, 50}}}},
      {"a peer left at this computer's corner is placed again only while unconfigured",
       {"P-A"},
       {{"P-A", {100, 50, 1440, 900, "a"}}},
       {},
       false,
       {},
       {{kSelf, {100, 50}}, {"P-A", {2020, 50}}}},
      {"the same peer stays where it is once this computer's place is known",
       {"P-A"},
       {{"P-A", {100, 50, 1440, 900, "a"}}},
       {},
       true,
       {},
       {{kSelf, {100, 50}}, {"P-A", {100, 50}}}},
      {"provisional and tombstoned connections are never placed",
       {"incoming-1a2b", "P-A", "P-B"},
       {{"P-C", {-1440, 0, 1440, 900, "c"}}},
       {{"P-A", {0, 0, 1, 1, "a"}}},
       true,
       {},
       {{kSelf, {100, 50}}, {"P-B", {2020, 50}}, {"P-C", {-1440, 0}}}},
  };
  for (const auto& c : cases) {
    // Every case sets all five inputs again before open(), because the fixture and its engine are
    // shared across cases.
    SCOPED_TRACE(c.name);
    setHome(100, 50, c.configured);
    connect(c.connected);
    place(c.topology);
    tombstone(c.removed);
    sizes(c.sizes);
    open();
    EXPECT_EQ(positions(), c.expected);
  }
}

TEST_F(DisplayLayoutViewTest, AMachineBackUnderANewIdTakesOverItsOldPlace) {
  // A connected P-NEW takes P-OLD's place when its greeted hostname equals the host stored with
  // P-OLD. With no greeting, P-NEW's own topology entry names the host, P-NEW keeps its own place
  // and P-OLD is dropped. A tombstoned P-NEW appears nowhere but still clears the ghost, a
  // different host leaves P-OLD where it is and puts P-NEW at 1920, and empty names never match.
  struct Case {
    const char* name;
    TopologyMap topology;
    TopologyMap removed;
    std::map<std::string, std::string> hostnames;
    Positions expected;
  } cases[] = {
      {"the new id's greeting names the old entry's host",
       {{"P-OLD", {-1440, 0, 1440, 900, "studio"}}},
       {},
       {{"P-NEW", "studio"}},
       {{kSelf, {0, 0}}, {"P-NEW", {-1440, 0}}}},
      {"without a greeting, the new id's own entry names it",
       {{"P-OLD", {-1440, 0, 1440, 900, "studio"}}, {"P-NEW", {5000, 0, 1440, 900, "studio"}}},
       {},
       {},
       {{kSelf, {0, 0}}, {"P-NEW", {5000, 0}}}},
      {"a new id that was removed only loses the ghost",
       {{"P-OLD", {-1440, 0, 1440, 900, "studio"}}},
       {{"P-NEW", {0, 0, 1, 1, "studio"}}},
       {{"P-NEW", "studio"}},
       {{kSelf, {0, 0}}}},
      {"another host's offline machine keeps its place",
       {{"P-OLD", {-1440, 0, 1440, 900, "attic"}}},
       {},
       {{"P-NEW", "studio"}},
       {{kSelf, {0, 0}}, {"P-NEW", {1920, 0}}, {"P-OLD", {-1440, 0}}}},
      {"two machines without names are not the same machine",
       {{"P-OLD", {-1440, 0, 1440, 900, ""}}, {"P-NEW", {3000, 0, 1440, 900, ""}}},
       {},
       {},
       {{kSelf, {0, 0}}, {"P-NEW", {3000, 0}}, {"P-OLD", {-1440, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setHome(0, 0);
    connect({"P-NEW"});
    place(c.topology);
    tombstone(c.removed);
    greeted(c.hostnames);
    open();
    EXPECT_EQ(positions(), c.expected);
  }
}

TEST_F(DisplayLayoutViewTest, SizesAndNamesComeFromTheBestSourceAtHand) {
  // Size comes from a reported size with non-zero width, then a non-zero topology size, then 1920
  // × 1080. The name comes from the topology entry's non-empty host, then the greeting, then the
  // id cut to eight characters; this computer shows "This Computer".
  place({{"P-T", {0, 0, 1440, 900, "topo"}},
         {"P-E", {0, 0, 0, 0, ""}},
         {"P-Z", {0, 0, 1280, 1024, "zed"}}});
  sizes({{"P-Z", {2560, 1440}}, {"P-W", {0, 700}}});
  greeted({{"P-E", "greeted"}, {"P-T", "other"}});
  open();
  struct Case {
    std::string id;
    XY size;
    std::string name;
  } cases[] = {
      {kSelf, {1920, 1080}, "This Computer"}, {"P-Z", {2560, 1440}, "zed"},
      {"P-T", {1440, 900}, "topo"},           {"P-E", {1920, 1080}, "greeted"},
      {"P-W", {1920, 1080}, "P-W"},           {"P-0123456789", {1920, 1080}, "P-012345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Size s = view->displaySize(c.id);
    EXPECT_EQ((XY{s.w, s.h}), c.size);
    EXPECT_EQ(view->hostname(c.id), c.name);
  }
}

TEST_F(DisplayLayoutViewTest, OnlyMachinesWithSeveralScreensListThem) {
  setLocal(0, 0, 3360, 1080, {{0, 0, 1920, 1080}, {1920, 0, 1440, 900}});
  peer().geometry().published.peerScreenLayouts.set(
      {{"P-A", {{0, 0, 1440, 900}}}, {"P-B", {{0, 0, 800, 600}, {800, 0, 800, 600}}}});
  open();
  // This computer's list comes from the cached screen rectangles set above, a peer's from its
  // reported layout; either is offered only with two or more screens.
  EXPECT_EQ(view->screenRects(kSelf)->size(), 2u);
  EXPECT_FALSE(view->screenRects("P-A")) << "one screen is drawn as the machine itself";
  EXPECT_EQ(view->screenRects("P-B")->at(1), (Rect{800, 0, 800, 600}));
  EXPECT_FALSE(view->screenRects("P-C"));
}

TEST_F(DisplayLayoutViewTest, SnappingPullsEdgesFlushOnlyWhenStrictlyCloserThanTwenty) {
  // This computer 1920 × 1080 at (0, 0); the peer is 1440 × 900.
  place({{"P-A", {5000, 5000, 1440, 900, "a"}}});
  open();
  // Each axis snaps on its own, and only when an edge is strictly under 20 points from one of this
  // computer's edges, from either side. A raw x of 1939.9 leaves a 19.9 gap and lands flush at
  // 1920; -1459.9 + 1440 puts the right edge 19.9 short of 0, so it lands at -1440. P-A's stored
  // place at 5000 plays no part, only the raw point does.
  struct Case {
    const char* name;
    XY raw;
    XY expected;
  } cases[] = {
      {"left edge 19.9 right of this computer's right edge", {1939.9, 300}, {1920, 300}},
      {"left edge 19.9 inside this computer's right edge", {1900.1, 300}, {1920, 300}},
      {"left edge exactly 20 away", {1940, 300}, {1940, 300}},
      {"right edge 19.9 short of this computer's left edge", {-1459.9, 300}, {-1440, 300}},
      {"bottom edge 19.9 above this computer's top edge", {300, -919.9}, {300, -900}},
      {"top edge 19.9 below this computer's bottom edge", {300, 1099.9}, {300, 1080}},
      {"top edge exactly 20 below", {300, 1100}, {300, 1100}},
      {"both axes at once", {1935, 1090}, {1920, 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Point p = view->snapped("P-A", {c.raw.first, c.raw.second});
    EXPECT_DOUBLE_EQ(p.x, c.expected.first);
    EXPECT_DOUBLE_EQ(p.y, c.expected.second);
  }
}

TEST_F(DisplayLayoutViewTest, AdjacencyIsInclusiveAtTwentyAndNeedsASharedSpan) {
  // Unlike snapping, a gap or overlap of exactly 20 counts, but 21 does not. Edges must also share
  // some span: the peer below at x 1800 shares 1800 to 1920 with this computer, while a
  // corner-to-corner touch shares nothing. Each pair names its lower id first, and the edge is
  // that first machine's side.
  struct Case {
    const char* name;
    TopologyEntry peer;
    std::vector<DisplayLayoutView::AdjPair> pairs;
    std::map<SelectedEdge, std::string> local;
  } cases[] = {
      {"20 apart to the right still touches",
       {1940, 100, 1440, 900, "studio"},
       {{kSelf, "P-A", SelectedEdge::right}},
       {{SelectedEdge::right, "studio"}}},
      {"21 apart does not", {1941, 100, 1440, 900, "studio"}, {}, {}},
      {"20 overlapping on the left touches",
       {-1420, 0, 1440, 900, "studio"},
       {{kSelf, "P-A", SelectedEdge::left}},
       {{SelectedEdge::left, "studio"}}},
      {"below, sharing part of the width",
       {1800, 1080, 1440, 900, "studio"},
       {{kSelf, "P-A", SelectedEdge::bottom}},
       {{SelectedEdge::bottom, "studio"}}},
      {"above, 20 apart",
       {0, -920, 1440, 900, "studio"},
       {{kSelf, "P-A", SelectedEdge::top}},
       {{SelectedEdge::top, "studio"}}},
      {"corner to corner shares no span", {1920, 1080, 1440, 900, "studio"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place({{"P-A", c.peer}});
    open();
    EXPECT_EQ(view->adjPairs(), c.pairs);
    EXPECT_EQ(view->localAdjacency(), c.local);
  }
}

TEST_F(DisplayLayoutViewTest, LocalAdjacencyNamesThePeerOnTheOppositeSideWhenThisComputerIsSecond) {
  // "A-..." sorts before this computer, so pairs name it first.
  place({{"A-LEFT", {-1440, 0, 1440, 900, "west"}}, {"P-RIGHT", {1920, 0, 1440, 900, "east"}}});
  open();
  EXPECT_THAT(view->adjPairs(),
              ElementsAre(DisplayLayoutView::AdjPair{"A-LEFT", kSelf, SelectedEdge::right},
                          DisplayLayoutView::AdjPair{kSelf, "P-RIGHT", SelectedEdge::right}));
  // From this computer's side, the first pair's right edge becomes its left, so west is on the
  // left.
  EXPECT_EQ(view->localAdjacency(),
            (std::map<SelectedEdge, std::string>{{SelectedEdge::left, "west"},
                                                 {SelectedEdge::right, "east"}}));
}

TEST_F(DisplayLayoutViewTest, DraggingMovesByTheViewDistanceAndSnapsWithoutMovingTheFrame) {
  place({{"P-A", {1920, 0, 1440, 900, "a"}}});
  open();
  // Scale and origin are read before dragging so the later checks can show the frame never moved.
  const double scale = view->fixedScale();
  const double originX = view->fixedOriginX();
  const Point grab = centreOf("P-A");
  // Every call measures from the same grab point, so offsets are totals from the drag's start, in
  // points times the scale.
  const auto dragTo = [&](double dx, double dy) {
    view->dragChanged(grab, {grab.x + dx * scale, grab.y + dy * scale});
    return positions().at("P-A");
  };

  // Far from any neighbour nothing snaps; every change measures from where the drag began.
  dragTo(250, 0);
  // The earlier 250 leaves no trace: 1920 + 500 = 2420, and y 40 is more than 20 from every edge
  // of this computer.
  XY at = dragTo(500, 40);
  EXPECT_EQ(view->draggingId(), "P-A");
  EXPECT_NEAR(at.first, 2420, 1e-9);
  EXPECT_NEAR(at.second, 40, 1e-9);
  // Back to within 19.9 of this computer's right edge: flush. A little further: free.
  EXPECT_EQ(dragTo(19.9, 40).first, 1920);
  EXPECT_NEAR(dragTo(25, 40).first, 1945, 1e-9);
  // Far out of view: no clamping, and the frame stays.
  EXPECT_NEAR(dragTo(100000, 0).first, 101920, 1e-6);
  view->dragEnded();
  EXPECT_FALSE(view->draggingId());
  EXPECT_EQ(view->fixedScale(), scale);
  EXPECT_EQ(view->fixedOriginX(), originX);

  // This computer can be dragged too; a drag that starts on nothing moves nothing.
  const Point self = centreOf(kSelf);
  view->dragChanged(self, {self.x, self.y + 100 * scale});
  EXPECT_NEAR(positions().at(kSelf).second, 100, 1e-9);
  view->dragEnded();
  const Positions before = positions();
  // (1, 1) in view coordinates lies on no machine in this arrangement.
  view->dragChanged({1, 1}, {200, 200});
  EXPECT_FALSE(view->draggingId());
  EXPECT_EQ(positions(), before);
}

TEST_F(DisplayLayoutViewTest, ClickingSelectsAndThisComputerWinsWhereMachinesOverlap) {
  place({{"P-A", {1500, 800, 1440, 900, "a"}}});
  open();
  view->tap(centreOf("P-A"));
  EXPECT_EQ(view->selectedId(), "P-A");
  const Rect overlap = view->canvasRect("P-A");
  // P-A at (1500, 800) overlaps this computer's 1920 × 1080, and a point just inside P-A's corner
  // lies in that overlap, where this computer is picked.
  view->tap({overlap.x + 2, overlap.y + 2});
  EXPECT_EQ(view->selectedId(), kSelf);
  // Tapping an empty spot clears the selection.
  view->tap({1, 1});
  EXPECT_FALSE(view->selectedId());
}

TEST_F(DisplayLayoutViewTest, ARemovedPeerIsUnplacedUntilPlacedBackRightOfTheRightMost) {
  // incoming-77aa is provisional and is never listed as unplaced.
  connect({"P-A", "P-B", "incoming-77aa"});
  place({{"P-A", {1920, 0, 1440, 900, "a"}},
         {"P-B", {-1280, 0, 1280, 1024, "b"}},
         {"P-GONE", {0, 1080, 800, 600, "gone"}}});
  open();
  EXPECT_TRUE(view->unplacedIds().empty());

  view->tap(centreOf("P-A"));
  // Staging a removal drops the peer from the arrangement and clears its selection; being
  // connected, it becomes unplaced, unlike offline P-GONE below, which is only remembered as
  // removed.
  view->stageRemoval("P-A");
  EXPECT_FALSE(view->positions().contains("P-A"));
  EXPECT_FALSE(view->selectedId());
  EXPECT_THAT(view->unplacedIds(), ElementsAre("P-A"));
  view->stageRemoval("P-GONE");
  EXPECT_THAT(view->unplacedIds(), ElementsAre("P-A")) << "an offline machine is not listed";
  EXPECT_EQ(view->removedIds(), (std::set<std::string>{"P-A", "P-GONE"}));

  // The right-most is this computer now; the peer's own width is 1440.
  view->place("P-A");
  // With P-A removed and P-B on the left, this computer's right edge at 1920 is the right-most, so
  // P-A goes there at y 0 and leaves removedIds.
  EXPECT_EQ(positions().at("P-A"), (XY{1920, 0}));
  EXPECT_EQ(view->removedIds(), (std::set<std::string>{"P-GONE"}));
  EXPECT_TRUE(view->unplacedIds().empty());
}

TEST_F(DisplayLayoutViewTest, SaveCallsTheEngineOperationsInOrderThenCloses) {
  // The order is apply, then removal only when something was staged, then broadcast, then closing
  // the editor.
  struct Case {
    const char* name;
    bool removeOne;
    std::vector<std::string> calls;
  } cases[] = {
      {"without a removal", false, {"applyTopology", "broadcastTopology", "dismiss"}},
      {"with a removal", true, {"applyTopology", "removePeers", "broadcastTopology", "dismiss"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place({{"P-A", {1920, 0, 1440, 900, "a"}}, {"P-B", {0, 1080, 800, 600, "b"}}});
    calls.clear();
    open();
    if (c.removeOne) view->stageRemoval("P-B");
    view->saveAndDismiss();
    EXPECT_EQ(calls, c.calls);
    // applied holds this computer and every remaining peer: three, or two once P-B is staged.
    EXPECT_EQ(applied.size(), c.removeOne ? 2u : 3u) << "the whole arrangement";
    EXPECT_TRUE(applied.contains(kSelf));
    if (c.removeOne) {
      EXPECT_EQ(removed, (std::set<std::string>{"P-B"}));
    }
  }
}

TEST_F(DisplayLayoutViewTest, SaveReachesTheEngine) {
  connect({"P-A"});
  place({{"P-A", {1920, 0, 1440, 900, "a"}}, {"P-B", {0, 1080, 800, 600, "b"}}});
  // engineActions runs the real engine operations, unlike the recording actions from open().
  view = std::make_unique<DisplayLayoutView>(e(), DisplayLayoutView::engineActions(e(), {}));
  const Point grab = centreOf(kSelf);
  // Dragging up 300 points moves this computer's home to y -300; the stored position is a whole
  // number, hence the tolerance of 1.
  view->dragChanged(grab, {grab.x, grab.y - 300 * view->fixedScale()});
  view->dragEnded();
  view->stageRemoval("P-B");
  view->saveAndDismiss();
  const EngineView v = e().view();
  EXPECT_NEAR(static_cast<double>(v.layout.myCanvasY.get()), -300, 1);
  EXPECT_TRUE(v.layout.removedPeers.get().contains("P-B"));
  EXPECT_FALSE(v.layout.peerTopology.get().contains("P-B"));
  // One save gives layout version 1.
  EXPECT_EQ(v.layout.layoutVersion.get(), 1);
}

TEST_F(DisplayLayoutViewTest, TheFrameCentresTheArrangementWithinItsScaleLimits) {
  // In these cases the scale is 484 view units over the box width, capped at 0.8 and floored at
  // 0.02. One display gives 484 / 1920; the peer at -3000 widens the box to 4920, giving 484 /
  // 4920; and 484 / 61920 would fall below 0.02. With nothing measured each span counts as one
  // point, so the 0.8 cap applies.
  struct Case {
    const char* name;
    XY localSize;
    TopologyMap topology;
    Rect box;
    double scale;
  } cases[] = {
      {"nothing measured yet: spans of one point, the largest scale",
       {0, 0},
       {},
       {0, 0, 1, 1},
       0.8},
      {"one ordinary display fills the width less the margins",
       {1920, 1080},
       {},
       {0, 0, 1920, 1080},
       484.0 / 1920},
      {"a peer up and to the left widens the box both ways",
       {1920, 1080},
       {{"P-UL", {-3000, -500, 1000, 400, "ul"}}},
       {-3000, -500, 4920, 1580},
       484.0 / 4920},
      {"a very wide row stops at the smallest scale",
       {1920, 1080},
       {{"P-FAR", {60000, 0, 1920, 1080, "far"}}},
       {0, 0, 61920, 1080},
       0.02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setLocal(0, 0, c.localSize.first, c.localSize.second);
    place(c.topology);
    open();
    EXPECT_DOUBLE_EQ(view->fixedScale(), c.scale);
    // The box is centred in the drawing area, even where it overflows it.
    const Point corner = view->toCanvas({c.box.x, c.box.y});
    EXPECT_NEAR(corner.x, (DisplayLayoutView::canvasW - c.box.w * c.scale) / 2, 1e-9);
    EXPECT_NEAR(corner.y, (DisplayLayoutView::canvasH - c.box.h * c.scale) / 2, 1e-9);
  }
}

TEST_F(DisplayLayoutViewTest, OnlyPeersThatAreNotConnectedAreMarkedOffline) {
  connect({"P-ON"});
  place({{"P-ON", {1920, 0, 1440, 900, "on"}}, {"P-OFF", {-1440, 0, 1440, 900, "off"}}});
  open();
  // This computer gets its fixed label and counts as online, and so do connected peers; a peer
  // that is not connected gets " (offline)" after its name.
  EXPECT_EQ(view->label(kSelf), "This Computer");
  EXPECT_EQ(view->label("P-ON"), "on");
  EXPECT_EQ(view->label("P-OFF"), "off (offline)");
  EXPECT_TRUE(view->isOnline(kSelf));
  EXPECT_FALSE(view->isOnline("P-OFF"));
}

TEST_F(DisplayLayoutViewTest, ColoursFollowThePeersIdOrder) {
  // Peers take palette colours in id order; P-5 wrapping back to the first colour shows the
  // palette repeats after four.
  place({{"P-1", {}}, {"P-2", {}}, {"P-3", {}}, {"P-4", {}}, {"P-5", {}}});
  open();
  EXPECT_EQ(view->rectColor(kSelf), DisplayLayoutView::thisMachineColor);
  EXPECT_EQ(view->rectColor("P-1"), DisplayLayoutView::peerColors[0]);
  EXPECT_EQ(view->rectColor("P-4"), DisplayLayoutView::peerColors[3]);
  EXPECT_EQ(view->rectColor("P-5"), DisplayLayoutView::peerColors[0]);
}

}  // namespace
}  // namespace lumivane
