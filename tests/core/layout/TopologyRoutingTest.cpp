/*
 * Tests how a cursor leaving one edge of this machine's canvas rectangle is routed to a placed
 * peer. It also tests when topology routing switches on, when peers count as unassigned, and where
 * this machine sits beside a peer. resolveAdjacentPeer needs two things: the peer's facing side
 * must lie within the threshold of my edge, on either side; and the cursor's other coordinate must
 * fall in the peer's half-open span. Arithmetic that would overflow int64 gives nullopt instead of
 * wrapping.
 */
#include "core/layout/TopologyRouting.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using Peers = std::vector<std::pair<std::string, TopologyEntry>>;

// This machine's own rectangle: right edge at x 1920, bottom edge at y 1080.
const Rect kMine{0, 0, 1920, 1080};

// One table row: the edge that was hit, the single peer, the cursor point, and whether that peer
// should be found.
struct AdjacencyCase {
  const char* name;
  SelectedEdge edge;
  TopologyEntry peer;
  Point cursor;
  bool adjacent;
};

// Right edge at 1920 with threshold 200: a peer's x from 1720 to 2120 counts. For the left edge
// the peer's x plus width is compared with my x of 0. A cursor y of 899.9 truncates to 899, inside
// [0, 900).
TEST(ResolveAdjacentPeer, HalfOpenSpanAndThresholdOnEveryEdge) {
  const AdjacencyCase cases[] = {
      {"right, inside the span", SelectedEdge::right, {1920, 0, 1440, 900, "p"}, {1919, 899}, true},
      {"right, far end excluded",
       SelectedEdge::right,
       {1920, 0, 1440, 900, "p"},
       {1919, 900},
       false},
      {"right, near end included", SelectedEdge::right, {1920, 0, 1440, 900, "p"}, {1919, 0}, true},
      {"right, 200 gap", SelectedEdge::right, {2120, 0, 1440, 900, "p"}, {1919, 10}, true},
      {"right, 201 gap", SelectedEdge::right, {2121, 0, 1440, 900, "p"}, {1919, 10}, false},
      {"right, 200 overlap", SelectedEdge::right, {1720, 0, 1440, 900, "p"}, {1919, 10}, true},
      {"right, 201 overlap", SelectedEdge::right, {1719, 0, 1440, 900, "p"}, {1919, 10}, false},
      {"right, fraction truncated",
       SelectedEdge::right,
       {1920, 0, 1440, 900, "p"},
       {1919, 899.9},
       true},
      {"left, flush", SelectedEdge::left, {-1440, 100, 1440, 900, "p"}, {0, 100}, true},
      {"left, above the span", SelectedEdge::left, {-1440, 100, 1440, 900, "p"}, {0, 99}, false},
      {"left, 200 gap", SelectedEdge::left, {-1640, 0, 1440, 900, "p"}, {0, 5}, true},
      {"left, 201 gap", SelectedEdge::left, {-1641, 0, 1440, 900, "p"}, {0, 5}, false},
      {"top, flush", SelectedEdge::top, {0, -900, 1440, 900, "p"}, {1439, 0}, true},
      {"top, far end excluded", SelectedEdge::top, {0, -900, 1440, 900, "p"}, {1440, 0}, false},
      {"bottom, flush", SelectedEdge::bottom, {500, 1080, 800, 600, "p"}, {500, 1079}, true},
      {"bottom, left of the span",
       SelectedEdge::bottom,
       {500, 1080, 800, 600, "p"},
       {499, 1079},
       false},
      {"bottom, 200 gap", SelectedEdge::bottom, {0, 1280, 800, 600, "p"}, {10, 1079}, true},
      // the peer lies right of me, but it is the bottom edge that was hit
      {"wrong edge", SelectedEdge::bottom, {1920, 0, 1440, 900, "p"}, {1919, 1079}, false},
  };
  for (const auto& c : cases) {
    // Each row wraps its peer as the only entry, under the id "P".
    auto found = resolveAdjacentPeer(c.cursor, c.edge, kMine, Peers{{"P", c.peer}}, 200);
    EXPECT_EQ(found.has_value(), c.adjacent) << c.name;
  }
}

// Here my right edge is at 1000 + 1920 = 2920. "far" starts at 4000, a gap of 1080, so it is
// skipped. Both "first" and "second" match at y 600, and the earlier entry in the list is
// returned.
TEST(ResolveAdjacentPeer, UsesMyCanvasPositionAndTakesTheFirstMatch) {
  const Rect mine{1000, 500, 1920, 1080};
  const Peers peers{{"far", {4000, 500, 100, 100, "f"}},
                    {"first", {2920, 500, 1440, 900, "a"}},
                    {"second", {2920, 500, 800, 600, "b"}}};
  EXPECT_EQ(resolveAdjacentPeer({2919, 600}, SelectedEdge::right, mine, peers, 200), "first");
  // y 1400 lies outside both [500, 1400) and [500, 1100).
  EXPECT_EQ(resolveAdjacentPeer({2919, 1400}, SelectedEdge::right, mine, peers, 200), std::nullopt);
  EXPECT_EQ(resolveAdjacentPeer({2919, 600}, SelectedEdge::right, mine, {}, 200), std::nullopt);
}

// Peers at the int64 limits must be rejected without signed overflow, on every edge.
TEST(ResolveAdjacentPeer, ExtremePeerCoordinatesAreNotAdjacentAndDoNotOverflow) {
  const Peers peers{{"huge", {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, "h"}},
                    {"tiny", {INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX, "t"}}};
  for (auto edge : kAllEdges)
    EXPECT_EQ(resolveAdjacentPeer({10, 10}, edge, kMine, peers, 200), std::nullopt)
        << rawValue(edge);
  // The rectangle and cursor here are doubles far beyond the int64 range, so the conversion must
  // fail rather than match.
  EXPECT_EQ(
      resolveAdjacentPeer({1e300, -1e300}, SelectedEdge::right, {1e300, 0, 1e300, 1}, peers, 200),
      std::nullopt);
}

// Active needs all three inputs: the enabled flag, a non-empty placed map, and at least one
// connected id that appears in that map.
TEST(TopologyRouting, TopologyIsActiveOnlyWithAPlacedConnectedPeer) {
  const TopologyMap placed{{"A", {1920, 0, 100, 100, "a"}}};
  EXPECT_TRUE(TopologyRouting::topologyActive(true, placed, {"B", "A"}));
  EXPECT_FALSE(TopologyRouting::topologyActive(false, placed, {"A"}));
  EXPECT_FALSE(TopologyRouting::topologyActive(true, {}, {"A"}));
  EXPECT_FALSE(TopologyRouting::topologyActive(true, placed, {}));
  EXPECT_FALSE(TopologyRouting::topologyActive(true, placed, {"B"}));
}

// Arguments: connected ids, the edge assignments, whether this machine is placed, and the placed
// map.
TEST(TopologyRouting, UnassignedPeers) {
  using TopologyRouting::hasUnassignedPeers;
  const TopologyMap placedA{{"A", {1920, 0, 100, 100, "a"}}};
  const std::map<SelectedEdge, std::string> none;
  const std::map<SelectedEdge, std::string> bOnLeft{{SelectedEdge::left, "B"}};

  EXPECT_FALSE(hasUnassignedPeers({"A"}, none, false, {}));
  // two peers without any assignment: nothing to choose, so nothing is reported
  EXPECT_FALSE(hasUnassignedPeers({"A", "B"}, none, false, {}));
  // With three peers and no assignments, a choice exists, so this is reported.
  EXPECT_TRUE(hasUnassignedPeers({"A", "B", "C"}, none, false, {}));
  // With A assigned, B is left without an edge.
  EXPECT_TRUE(hasUnassignedPeers({"A", "B"}, {{SelectedEdge::left, "A"}}, false, {}));
  // B is assigned to an edge and A is placed on the canvas, so every peer is covered.
  EXPECT_FALSE(hasUnassignedPeers({"A", "B"}, bOnLeft, true, placedA));
  // a canvas entry counts only once this machine is placed itself
  EXPECT_TRUE(hasUnassignedPeers({"A", "B"}, bOnLeft, false, placedA));
  // C has neither an edge nor a canvas entry.
  EXPECT_TRUE(hasUnassignedPeers({"A", "B", "C"}, bOnLeft, true, placedA));
}

// My size is 1920 × 1080 beside a 1440 × 900 peer at (100, 200).
TEST(TopologyRouting, OwnPositionBesideAPeer) {
  const TopologyEntry peer{100, 200, 1440, 900, "p"};
  using TopologyRouting::ownPositionBeside;
  // The peer is on my left, so my x starts at its right side: 100 + 1440 = 1540. On the right the
  // position is 100 − 1920 = −1820. On top it is 200 + 900 = 1100. On the bottom it is 200 − 1080
  // = −880.
  EXPECT_EQ(ownPositionBeside(SelectedEdge::left, peer, 1920, 1080), (CanvasPoint{1540, 200}));
  EXPECT_EQ(ownPositionBeside(SelectedEdge::right, peer, 1920, 1080), (CanvasPoint{-1820, 200}));
  EXPECT_EQ(ownPositionBeside(SelectedEdge::top, peer, 1920, 1080), (CanvasPoint{100, 1100}));
  EXPECT_EQ(ownPositionBeside(SelectedEdge::bottom, peer, 1920, 1080), (CanvasPoint{100, -880}));
  // INT64_MAX + 1 and INT64_MIN − 1 would overflow, so both give nullopt.
  EXPECT_EQ(ownPositionBeside(SelectedEdge::left, {INT64_MAX, 0, 1, 1, "p"}, 1, 1), std::nullopt);
  EXPECT_EQ(ownPositionBeside(SelectedEdge::bottom, {0, INT64_MIN, 1, 1, "p"}, 1, 1), std::nullopt);
}

}  // namespace
}  // namespace lumivane
