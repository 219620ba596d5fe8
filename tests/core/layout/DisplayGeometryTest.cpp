/*
 * Tests DisplayGeometry. measure combines display rectangles into bounds and a list of rectangles
 * with y shifted so that the highest display's top is 0. Those rectangles feed
 * Wire::DisplayScreens, the bounds feed boxSize, and the box together with the screens text forms
 * the signature.
 */
#include "core/layout/DisplayGeometry.hpp"

#include <gtest/gtest.h>

#include "core/wire/Wire.hpp"

namespace lumivane {
namespace {

using namespace DisplayGeometry;

TEST(DisplayGeometry, TwoDisplaysSideBySide) {
  // 1920×1080 primary and a 1440×900 display to its right, top edges aligned
  auto b = measure({{0, 0, 1920, 1080}, {1920, 0, 1440, 900}});
  EXPECT_EQ(b.minX, 0);
  EXPECT_EQ(b.maxX, 3360);
  EXPECT_EQ(b.minY, 0);
  EXPECT_EQ(b.maxY, 1080);
  EXPECT_EQ(b.screenRects, (std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 0, 1440, 900}}));
  const std::string screens = Wire::DisplayScreens::fromRects(b.screenRects).build();
  EXPECT_EQ(screens, "DISPLAY_SCREENS 0,0,1920,1080;1920,0,1440,900");
  const auto box = boxSize(b.minX, b.maxX, b.minY, b.maxY);
  EXPECT_EQ(box, (BoxSize{3360, 1080}));
  EXPECT_EQ((Wire::DisplayInfo{box.w, box.h}.build()), "DISPLAY_INFO 3360 1080");
  EXPECT_EQ(signature(box, screens), "3360x1080 DISPLAY_SCREENS 0,0,1920,1080;1920,0,1440,900");
  EXPECT_EQ(boundsLogLine(b), "Screen Bounds (Points): X[0.0 to 3360.0], Y[0.0 to 1080.0]");
  EXPECT_EQ(localScreensLogLine(b.screenRects),
            "Local screens (2): 0,0,1920,1080; 1920,0,1440,900");
}

// minY is -1080, so every rectangle moves down by 1080 and the primary lands at y = 1080. The wire
// text writes 200.5 as 200, and boxSize gives 2120 for a width of 2120.5.
TEST(DisplayGeometry, ADisplayAboveThePrimaryShiftsEveryRectangleDown) {
  auto b = measure({{0, 0, 1920, 1080}, {200.5, -1080, 1920, 1080}});
  EXPECT_EQ(b.minY, -1080);
  EXPECT_EQ(b.maxY, 1080);
  EXPECT_EQ(b.maxX, 2120.5);
  EXPECT_EQ(b.screenRects, (std::vector<Rect>{{0, 1080, 1920, 1080}, {200.5, 0, 1920, 1080}}));
  EXPECT_EQ(Wire::DisplayScreens::fromRects(b.screenRects).build(),
            "DISPLAY_SCREENS 0,1080,1920,1080;200,0,1920,1080");
  EXPECT_EQ(boxSize(b.minX, b.maxX, b.minY, b.maxY), (BoxSize{2120, 2160}));
  EXPECT_EQ(boundsLogLine(b), "Screen Bounds (Points): X[0.0 to 2120.5], Y[-1080.0 to 1080.0]");
}

// With no displays the bounds describe no area. The test only requires the box to be under 1 in
// each dimension, and both lists print empty.
TEST(DisplayGeometry, NoDisplaysGiveABoxWithoutSize) {
  auto b = measure({});
  EXPECT_TRUE(b.screenRects.empty());
  auto box = boxSize(b.minX, b.maxX, b.minY, b.maxY);
  EXPECT_LT(box.w, 1);
  EXPECT_LT(box.h, 1);
  EXPECT_EQ(Wire::DisplayScreens::fromRects(b.screenRects).build(), "DISPLAY_SCREENS ");
  EXPECT_EQ(localScreensLogLine(b.screenRects), "Local screens (0): ");
}

}  // namespace
}  // namespace lumivane
