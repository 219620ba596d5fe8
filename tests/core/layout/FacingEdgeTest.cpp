/*
 * Tests two functions. facingEdge picks the edge of my rectangle that faces a peer by comparing
 * centres. reconciledEdgePeerMap drops edge assignments whose peer the topology places on another
 * side of me.
 */
#include "core/layout/FacingEdge.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

const Rect kMine{0, 0, 1920, 1080};

// dx and dy are the peer's centre minus mine. The larger magnitude picks the axis and its sign
// picks the side. A tie goes horizontal, and equal centres give no edge. For "diagonal down-right"
// the centres are (1960, 1540) and (960, 540), so dx = dy = 1000 and the edge is Right.
TEST(FacingEdge, SideByCentres) {
  struct Case {
    const char* name;
    Rect peer;
    std::optional<SelectedEdge> expected;
  } cases[] = {
      {"same centre", {460, 240, 1000, 600}, std::nullopt},
      {"to the right", {1920, 0, 1440, 900}, SelectedEdge::right},
      {"to the left", {-1440, 0, 1440, 900}, SelectedEdge::left},
      {"above", {0, -1080, 1920, 1080}, SelectedEdge::top},
      {"below", {0, 1080, 1920, 1080}, SelectedEdge::bottom},
      // |dx| = |dy| counts as horizontal
      {"diagonal down-right", {1000, 1000, 1920, 1080}, SelectedEdge::right},
      {"diagonal up-left", {-1000, -1000, 1920, 1080}, SelectedEdge::left},
      {"diagonal up-right", {500, -500, 1920, 1080}, SelectedEdge::right},
      {"barely more vertical", {1000, 1001, 1920, 1080}, SelectedEdge::bottom},
      // a single point of offset decides
      {"straight below, overlapping", {0, 1, 1920, 1080}, SelectedEdge::bottom},
      {"straight right of a taller peer", {1, -500, 1920, 2080}, SelectedEdge::right},
  };
  for (const auto& c : cases)
    EXPECT_EQ(facingEdge(kMine, c.peer), c.expected) << c.name;
}

// "right" lies to my right, so its Left assignment is dropped. "unplaced" is absent from the
// topology and is kept. "centred" faces no edge and stays under Top. "below" agrees with its edge.
// An empty topology keeps the whole map.
TEST(ReconciledEdgePeerMap, DropsOnlyAssignmentsTheCanvasContradicts) {
  const TopologyMap topology{{"right", {1920, 0, 1440, 900, "r"}},
                             {"centred", {460, 240, 1000, 600, "c"}},
                             {"below", {0, 1080, 1920, 1080, "b"}}};
  const std::map<SelectedEdge, std::string> map{{SelectedEdge::left, "right"},
                                                {SelectedEdge::right, "unplaced"},
                                                {SelectedEdge::top, "centred"},
                                                {SelectedEdge::bottom, "below"}};
  const std::map<SelectedEdge, std::string> expected{{SelectedEdge::right, "unplaced"},
                                                     {SelectedEdge::top, "centred"},
                                                     {SelectedEdge::bottom, "below"}};
  EXPECT_EQ(reconciledEdgePeerMap(map, kMine, topology), expected);
  EXPECT_EQ(reconciledEdgePeerMap(map, kMine, {}), map);
  EXPECT_EQ(reconciledEdgePeerMap({}, kMine, topology), (std::map<SelectedEdge, std::string>{}));
}

TEST(ReconciledEdgePeerMap, JudgesFromMyPositionOnTheCanvas) {
  const TopologyMap topology{{"P", {0, 0, 1920, 1080, "p"}}};
  // P sits left of a machine placed at x = 3000, so a Left assignment stands and Right falls
  const Rect mine{3000, 0, 1920, 1080};
  EXPECT_EQ(reconciledEdgePeerMap({{SelectedEdge::left, "P"}}, mine, topology).size(), 1u);
  EXPECT_TRUE(reconciledEdgePeerMap({{SelectedEdge::right, "P"}}, mine, topology).empty());
}

}  // namespace
}  // namespace lumivane
