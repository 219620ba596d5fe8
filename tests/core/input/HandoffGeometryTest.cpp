/*
 * Exercises HandoffGeometry, the arithmetic for passing the cursor between machines. It covers
 * which local edge faces the controller on the shared canvas and where the cursor lands inside an
 * edge on release or entry. It also covers how positions map through fractions of a display box or
 * of a peer's canvas rectangle, and which points lie in an edge zone or past an edge. As the
 * worked cases bear out, Bounds holds minimum x, maximum x, minimum y and maximum y, and
 * TopologyEntry starts with canvas x, y, width and height.
 */
#include "core/input/HandoffGeometry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace lumivane {

// Failures show points as coordinates.
static void PrintTo(const Point& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ")";
}

namespace {

using namespace HandoffGeometry;
using Bounds = DisplayGeometry::Bounds;

// One 1920×1080 display at the origin, and two displays whose box starts left of and above
// the primary's corner, so that formulas using 0 for the box's minimum are caught.
const Bounds kOne{0, 1920, 0, 1080, {}};
const Bounds kTwo{-1440, 1920, -200, 1080, {}};  // 3360 × 1280

std::string text(Point p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

// This machine spans 1000 to 2920 across and 1000 to 2080 down. A peer may stand up to 200 away or
// overlap by up to 200: on the left, -1120 ends at 800, a gap of 200, while -1121 is refused.
// Along the edge the overlap must reach a quarter of the smaller extent, which is 270 of height or
// 480 of width.
TEST(ResolveControllerReturnEdge, FacesTheControllerWithinReachAndOverlap) {
  const CanvasPoint me{1000, 1000};
  const DisplayGeometry::BoxSize size{1920, 1080};
  struct Case {
    const char* name;
    TopologyEntry controller;
    std::optional<SelectedEdge> edge;
  } cases[] = {
      {"beside on the left", {-920, 1000, 1920, 1080, ""}, SelectedEdge::left},
      {"beside on the right", {2920, 1000, 1920, 1080, ""}, SelectedEdge::right},
      {"above", {1000, -80, 1920, 1080, ""}, SelectedEdge::top},
      {"below", {1000, 2080, 1920, 1080, ""}, SelectedEdge::bottom},
      {"left, 200 apart", {-1120, 1000, 1920, 1080, ""}, SelectedEdge::left},
      {"left, 201 apart", {-1121, 1000, 1920, 1080, ""}, std::nullopt},
      {"right, overlapping by 200", {2720, 1000, 1920, 1080, ""}, SelectedEdge::right},
      {"below, 201 apart", {1000, 2281, 1920, 1080, ""}, std::nullopt},
      // vertical overlap against a quarter of the smaller height (1080 / 4 = 270)
      {"left, overlap 270", {-920, 1810, 1920, 1080, ""}, SelectedEdge::left},
      {"left, overlap 269", {-920, 1811, 1920, 1080, ""}, std::nullopt},
      {"above, horizontal overlap 480 of 1920", {-440, -80, 1920, 1080, ""}, SelectedEdge::top},
      {"above, horizontal overlap 479", {-441, -80, 1920, 1080, ""}, std::nullopt},
      {"diagonal corner", {-920, -80, 1920, 1080, ""}, std::nullopt},
      // a small peer over the top-left corner qualifies as Left and as Top: Left is tried first
      {"over the corner", {900, 900, 300, 300, ""}, SelectedEdge::left},
      {"hostile rectangle", {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, ""}, std::nullopt},
      {"hostile negative rectangle",
       {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, ""},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Every topology also holds a peer beside the left edge, so the edge must come from the entry
    // named C and not from any neighbour. The check after the loop drops C and expects no edge.
    const TopologyMap topology{{"C", c.controller}, {"other", {-920, 1000, 1920, 1080, ""}}};
    EXPECT_EQ(resolveControllerReturnEdge(topology, "C", me, size), c.edge) << c.name;
  }
  EXPECT_EQ(resolveControllerReturnEdge({{"other", {-920, 1000, 1920, 1080, ""}}}, "C", me, size),
            std::nullopt);
}

// The controller spans 1813 to 2896 down and this machine spans 1000 to 2083, an overlap of
// exactly the 270 required.
TEST(ResolveControllerReturnEdge, QuarterSizesAreWholePoints) {
  // min(1083, 1083) / 4 is 270 in whole points, so an overlap of 270 is enough.
  const TopologyMap topology{{"C", {-920, 1813, 1920, 1083, ""}}};
  EXPECT_EQ(resolveControllerReturnEdge(topology, "C", {1000, 1000}, {1920, 1083}),
            SelectedEdge::left);
}

// Without a sender, the fraction along the edge is taken of the local box from its minimum, and
// the point sits 10 in from the chosen edge. For example, right middle in kTwo gives x 1920 - 10 =
// 1910 and y -200 + 0.5 × 1280 = 440. Along the edge the value is held 10 from each corner, and
// without fractions the box centre is used.
TEST(HandoffGeometry, ReleaseWarpPointSitsTenPointsInsideTheReturnEdge) {
  struct Case {
    const char* name;
    SelectedEdge edge;
    std::optional<Point> fractions;
    Bounds area;
    Point warp;
  } cases[] = {
      {"right, middle", SelectedEdge::right, Point{0.5, 0.5}, kOne, {1910, 540}},
      {"left, middle", SelectedEdge::left, Point{0.5, 0.5}, kOne, {10, 540}},
      {"top, middle", SelectedEdge::top, Point{0.5, 0.5}, kOne, {960, 10}},
      {"bottom, middle", SelectedEdge::bottom, Point{0.5, 0.5}, kOne, {960, 1070}},
      {"left, top corner", SelectedEdge::left, Point{0, 0}, kOne, {10, 10}},
      {"right, bottom corner", SelectedEdge::right, Point{1, 1}, kOne, {1910, 1070}},
      {"bottom, right corner", SelectedEdge::bottom, Point{1, 1}, kOne, {1910, 1070}},
      {"no fractions", SelectedEdge::right, std::nullopt, kOne, {960, 540}},
      {"right, box off the origin", SelectedEdge::right, Point{0.5, 0.5}, kTwo, {1910, 440}},
      {"top, box off the origin", SelectedEdge::top, Point{0.25, 0.5}, kTwo, {-600, -190}},
      {"no fractions, box off the origin", SelectedEdge::left, std::nullopt, kTwo, {240, 440}},
      // in a box narrower than 20 points the far limit wins
      {"tiny box", SelectedEdge::left, Point{0.5, 0.5}, Bounds{0, 15, 0, 15, {}}, {10, 5}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(releaseWarpPoint(c.edge, c.fractions, c.area, nullptr, {0, 0}), c.warp) << c.name;
}

// With a sender, the fraction is taken of the sender's canvas span and then shifted by this
// machine's canvas position from the box minimum. So 0.5 × 900 = 450, or 350 when this machine
// sits 100 lower. A point past the local box is held 10 inside: 1450 becomes 1070 and -20 becomes
// 10. In kTwo, -500 + 960 = 460 lands at -1440 + 460.
TEST(HandoffGeometry, ReleaseWarpPointOnTheCanvasUsesTheSendersRectangle) {
  const TopologyEntry right{1920, 0, 1440, 900, "r"};
  const TopologyEntry lowerRight{1920, 1000, 1440, 900, "r"};
  const TopologyEntry above{-500, -1080, 1920, 1080, "a"};
  struct Case {
    const char* name;
    SelectedEdge edge;
    Point fractions;
    const TopologyEntry* sender;
    CanvasPoint me;
    const Bounds& area;
    Point warp;
  } cases[] = {
      {"right, middle of a shorter peer",
       SelectedEdge::right,
       {0, 0.5},
       &right,
       {0, 0},
       kOne,
       {1910, 450}},
      {"right, this machine lower on the canvas",
       SelectedEdge::right,
       {0, 0.5},
       &right,
       {0, 100},
       kOne,
       {1910, 350}},
      {"right, beyond the shared span",
       SelectedEdge::right,
       {0, 0.5},
       &lowerRight,
       {0, 0},
       kOne,
       {1910, 1070}},
      {"top, left part of a wider peer",
       SelectedEdge::top,
       {0.25, 1},
       &above,
       {0, 0},
       kOne,
       {10, 10}},
      {"top, box off the origin",
       SelectedEdge::top,
       {0.5, 1},
       &above,
       {0, 0},
       kTwo,
       {-1440 + 460, -190}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(releaseWarpPoint(c.edge, c.fractions, c.area, c.sender, c.me), c.warp) << c.name;
}

// The cursor enters 10 in from the edge opposite the sender's edge, at the mapped point shifted by
// alignment along that edge, and is then held 10 from each corner. So 540 + 100 gives 640, 1000 +
// 500 is held to 1070, and 3 is raised to 10.
TEST(HandoffGeometry, EntryWarpPointSitsTenPointsInsideTheOppositeEdge) {
  struct Case {
    const char* name;
    std::optional<SelectedEdge> senderEdge;
    Point mapped;
    double alignment;
    Bounds area;
    Point warp;
  } cases[] = {
      {"sender's left", SelectedEdge::left, {1919, 540}, 0, kOne, {1910, 540}},
      {"sender's right", SelectedEdge::right, {0, 540}, 0, kOne, {10, 540}},
      {"sender's top", SelectedEdge::top, {960, 0}, 0, kOne, {960, 1070}},
      {"sender's bottom", SelectedEdge::bottom, {960, 1079}, 0, kOne, {960, 10}},
      {"aligned along the edge", SelectedEdge::right, {0, 540}, 100, kOne, {10, 640}},
      {"aligned along a horizontal edge", SelectedEdge::bottom, {960, 0}, -100, kOne, {860, 10}},
      {"near the top corner", SelectedEdge::right, {0, 3}, 0, kOne, {10, 10}},
      {"pushed past the bottom corner", SelectedEdge::right, {0, 1000}, 500, kOne, {10, 1070}},
      {"box off the origin", SelectedEdge::left, {0, -300}, 0, kTwo, {1910, -190}},
      {"unknown edge word", std::nullopt, {960, 540}, 0, kTwo, {500, 500}},
      // in a box narrower than 20 points the near limit wins
      {"tiny box", SelectedEdge::left, {7, 7}, 0, Bounds{0, 15, 0, 15, {}}, {5, 10}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entryWarpPoint(c.senderEdge, c.mapped, c.alignment, c.area), c.warp) << c.name;
}

// Fractions place the point from the box minimum with no inset, as in -1440 + 0.25 × 3360 = -600,
// and (1, 0) lands on the corner itself. Without fractions the given point passes through
// unchanged.
TEST(HandoffGeometry, MappedPointUsesFractionsOfTheLocalBoxWhenGiven) {
  EXPECT_EQ(mappedPoint(Point{0.25, 0.5}, {7, 8}, kTwo), (Point{-600, 440}));
  EXPECT_EQ(mappedPoint(Point{1, 0}, {7, 8}, kOne), (Point{1920, 0}));
  EXPECT_EQ(mappedPoint(std::nullopt, {7, 8}, kTwo), (Point{7, 8}));
}

TEST(HandoffGeometry, CrossingPositionInEitherModel) {
  // Canvas model: the fields are the plain cursor.
  const TopologyEntry peer{3460, 0, 1440, 900, "p"};
  // (1919, 540) in kTwo is canvas (1919 + 1440 + 100, 540 + 200 + 50) = (3459, 790).
  EXPECT_EQ(canvasCrossing({1919, 540}, kTwo, {100, 50}, peer),
            (CrossingPosition{{1919, 540}, {0, 790.0 / 900}}));
  // Past the peer's span the fraction holds at its last whole point, 899 / 900.
  EXPECT_EQ(canvasCrossing({1919, 1079}, kTwo, {100, 50}, peer),
            (CrossingPosition{{1919, 1079}, {0, 899.0 / 900}}));

  // Edge-map model: the offset along the crossed edge comes off, fractions are of the local box.
  struct Case {
    SelectedEdge edge;
    Point cursor;
    CrossingPosition expected;
  } cases[] = {
      {SelectedEdge::right, {1919, 540}, {{1919, 580}, {1919.0 / 1920, 0.5}}},
      {SelectedEdge::left, {0, 270}, {{0, 310}, {0, 0.25}}},
      {SelectedEdge::top, {480, 0}, {{450, 0}, {0.25, 0}}},
      {SelectedEdge::bottom, {480, 1079}, {{450, 1079}, {0.25, 1079.0 / 1080}}},
      // not clamped
      {SelectedEdge::right, {2112, -108}, {{2112, -68}, {1.1, -0.1}}},
  };
  // The offset {30, -40} comes off the coordinate along the crossed edge only. On left and right
  // edges that is y, as in 540 + 40 = 580; on top and bottom it is x, as in 480 - 30 = 450.
  // Fractions use the cursor before the offset.
  for (const auto& c : cases)
    EXPECT_EQ(legacyCrossing(c.cursor, c.edge, {30, -40}, kOne), c.expected)
        << rawValue(c.edge) << " " << text(c.cursor);
  EXPECT_EQ(legacyCrossing({5, 5}, SelectedEdge::right, {0, 0}, Bounds{5, 5, 5, 5, {}}).fractions,
            (Point{0.5, 0.5}));
}

// The coordinate is held between start and start + size - 1 and then divided by size. So anything
// before the start gives 0 and anything past the end gives 1439 / 1440. For example, (-5 + 10) /
// 20 = 0.25, and a size of zero or less gives 0.5.
TEST(HandoffGeometry, CanvasFractionIsHeldToTheSpansWholePoints) {
  struct Case {
    double coordinate;
    std::int64_t start, size;
    double fraction;
  } cases[] = {
      {3460, 3460, 1440, 0},
      {3459, 3460, 1440, 0},
      {3460 + 720, 3460, 1440, 0.5},
      {3460 + 1439, 3460, 1440, 1439.0 / 1440},
      {10000, 3460, 1440, 1439.0 / 1440},
      {-5, -10, 20, 0.25},
      {5, 0, 1, 0},
      {5, 0, 0, 0.5},
      {5, 0, -3, 0.5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(canvasFraction(c.coordinate, c.start, c.size), c.fraction)
        << c.coordinate << " in " << c.start << "+" << c.size;
}

// With a third machine, the cursor is moved onto the canvas and measured against that machine's
// rectangle. In kTwo, x is 1919 + 1440 - 1920 = 1439 of 1920 and y is 540 + 200 + 540 = 1280 of
// 2160. Without one, plain unheld fractions of the local box are used, so x 1920 gives 1.
TEST(HandoffGeometry, ForwardFractionsOfTheThirdMachineOrOfTheLocalBox) {
  const TopologyEntry third{1920, -540, 1920, 2160, "t"};
  EXPECT_EQ(forwardFractions({1919, 540}, kOne, &third, {0, 0}), (Point{0, 0.5}));
  EXPECT_EQ(forwardFractions({1919, 540}, kTwo, &third, {0, 0}),
            (Point{1439.0 / 1920, 1280.0 / 2160}));
  EXPECT_EQ(forwardFractions({1920, 270}, kOne, nullptr, {0, 0}), (Point{1, 0.25}));
  EXPECT_EQ(forwardFractions({1920, 440}, kTwo, nullptr, {0, 0}), (Point{1, 0.5}));
}

// The zone covers points within 5 of an edge, inclusive, and everything past it. Beyond means
// strictly outside the box, so 0 and 1920 are not beyond.
TEST(HandoffGeometry, EdgeZonesAndBackHits) {
  struct Case {
    Point p;
    SelectedEdge edge;
    bool inZone;
    bool beyond;
  } cases[] = {
      {{5, 500}, SelectedEdge::left, true, false},
      {{5.01, 500}, SelectedEdge::left, false, false},
      {{0, 500}, SelectedEdge::left, true, false},
      {{-0.5, 500}, SelectedEdge::left, true, true},
      {{1915, 500}, SelectedEdge::right, true, false},
      {{1914.99, 500}, SelectedEdge::right, false, false},
      {{1920, 500}, SelectedEdge::right, true, false},
      {{1920.5, 500}, SelectedEdge::right, true, true},
      {{900, 5}, SelectedEdge::top, true, false},
      {{900, -1}, SelectedEdge::top, true, true},
      {{900, 1075}, SelectedEdge::bottom, true, false},
      {{900, 1081}, SelectedEdge::bottom, true, true},
      {{900, 1081}, SelectedEdge::top, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inEdgeZone(c.p, c.edge, kOne), c.inZone) << rawValue(c.edge) << " " << text(c.p);
    EXPECT_EQ(isBeyondEdge(c.p, c.edge, kOne), c.beyond) << rawValue(c.edge) << " " << text(c.p);
  }
  // The box's own limits, not the origin, bound the zones.
  EXPECT_TRUE(inEdgeZone({-1436, 0}, SelectedEdge::left, kTwo));
  EXPECT_FALSE(inEdgeZone({0, 0}, SelectedEdge::left, kTwo));
  EXPECT_TRUE(isBeyondEdge({0, -201}, SelectedEdge::top, kTwo));
}

// clampedIntoArea holds each coordinate to the box, while areaFractions divides from the minimum
// without holding. clampedAreaFractions holds the fractions to 0..1, and pulledIn with 15 keeps a
// point 15 inside every side, so (0, 1080) becomes (15, 1065).
TEST(HandoffGeometry, ReleaseFractionsAndClampedPositions) {
  struct Case {
    Point virtualPos;
    Point clamped;
    Point fractions;
    Point clampedFractions;
    Point pulledIn;
  } cases[] = {
      {{960, 540}, {960, 540}, {0.5, 0.5}, {0.5, 0.5}, {960, 540}},
      {{-100, 2000}, {0, 1080}, {-100.0 / 1920, 2000.0 / 1080}, {0, 1}, {15, 1065}},
      {{1920, 0}, {1920, 0}, {1, 0}, {1, 0}, {1905, 15}},
      {{3000, 10}, {1920, 10}, {3000.0 / 1920, 10.0 / 1080}, {1, 10.0 / 1080}, {1905, 15}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clampedIntoArea(c.virtualPos, kOne), c.clamped) << text(c.virtualPos);
    EXPECT_EQ(areaFractions(c.virtualPos, kOne), c.fractions) << text(c.virtualPos);
    EXPECT_EQ(clampedAreaFractions(c.virtualPos, kOne), c.clampedFractions) << text(c.virtualPos);
    EXPECT_EQ(pulledIn(clampedIntoArea(c.virtualPos, kOne), kOne, 15), c.pulledIn)
        << text(c.virtualPos);
  }
  EXPECT_EQ(centre(kTwo), (Point{240, 440}));
  EXPECT_EQ(areaFractions({-1440, 1080}, kTwo), (Point{0, 1}));
  // Without displays the box is inverted: no span is positive.
  const Bounds none{std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::lowest(),
                    std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::lowest(),
                    {}};
  EXPECT_EQ(areaFractions({3, 4}, none), (Point{0.5, 0.5}));
  EXPECT_EQ(clampedAreaFractions({3, 4}, none), (Point{0.5, 0.5}));
}

}  // namespace
}  // namespace lumivane
