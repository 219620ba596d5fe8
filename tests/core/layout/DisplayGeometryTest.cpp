#include "core/layout/DisplayGeometry.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(displayScreensMessage(b.screenRects), "DISPLAY_SCREENS 0,0,1920,1080;1920,0,1440,900");
  const auto box = boxSize(b.minX, b.maxX, b.minY, b.maxY);
  EXPECT_EQ(box, (BoxSize{3360, 1080}));
  EXPECT_EQ(displayInfoMessage(box), "DISPLAY_INFO 3360 1080");
  EXPECT_EQ(signature(box, displayScreensMessage(b.screenRects)),
            "3360x1080 DISPLAY_SCREENS 0,0,1920,1080;1920,0,1440,900");
  EXPECT_EQ(boundsLogLine(b), "Screen Bounds (Points): X[0.0 to 3360.0], Y[0.0 to 1080.0]");
  EXPECT_EQ(localScreensLogLine(b.screenRects),
            "Local screens (2): 0,0,1920,1080; 1920,0,1440,900");
}

TEST(DisplayGeometry, ADisplayAboveThePrimaryShiftsEveryRectangleDown) {
  auto b = measure({{0, 0, 1920, 1080}, {200.5, -1080, 1920, 1080}});
  EXPECT_EQ(b.minY, -1080);
  EXPECT_EQ(b.maxY, 1080);
  EXPECT_EQ(b.maxX, 2120.5);
  EXPECT_EQ(b.screenRects, (std::vector<Rect>{{0, 1080, 1920, 1080}, {200.5, 0, 1920, 1080}}));
  EXPECT_EQ(screensList(b.screenRects), "0,1080,1920,1080;200,0,1920,1080");
  EXPECT_EQ(boxSize(b.minX, b.maxX, b.minY, b.maxY), (BoxSize{2120, 2160}));
  EXPECT_EQ(boundsLogLine(b), "Screen Bounds (Points): X[0.0 to 2120.5], Y[-1080.0 to 1080.0]");
}

TEST(DisplayGeometry, NoDisplaysGiveABoxWithoutSize) {
  auto b = measure({});
  EXPECT_TRUE(b.screenRects.empty());
  auto box = boxSize(b.minX, b.maxX, b.minY, b.maxY);
  EXPECT_LT(box.w, 1);
  EXPECT_LT(box.h, 1);
  EXPECT_EQ(displayScreensMessage(b.screenRects), "DISPLAY_SCREENS ");
  EXPECT_EQ(localScreensLogLine(b.screenRects), "Local screens (0): ");
}

TEST(DisplayGeometry, ReceivedScreens) {
  struct Case {
    const char* body;
    std::vector<Rect> expected;
  } cases[] = {
      {"0,0,1920,1080;1920,0,1440,900", {{0, 0, 1920, 1080}, {1920, 0, 1440, 900}}},
      {"-1440,+10,1440,900", {{-1440, 10, 1440, 900}}},
      {"0,0,0,1080", {}},  // width 0: nothing counts
      {"0,0,1920,1080;a,0,5,5", {{0, 0, 1920, 1080}}},
      {"0,0,5,5;;1,1,-2,2;1,1,2", {{0, 0, 5, 5}}},  // empty, negative and short items skipped
      {"0,0,5,5,5", {}},
      {" 0,0,5,5", {}},
      {"0,0,5.5,5", {}},
      {"0,0,99999999999999999999,5", {}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseScreens(c.body), c.expected) << c.body;
}

TEST(DisplayGeometry, ReceivedSize) {
  struct Case {
    const char* body;
    std::optional<BoxSize> expected;
  } cases[] = {
      {"1920 1080", BoxSize{1920, 1080}},
      {"1920 1080 extra", BoxSize{1920, 1080}},
      {"1 1", BoxSize{1, 1}},
      {"1920", std::nullopt},
      {"0 1080", std::nullopt},
      {"1920 -1", std::nullopt},
      {"1920.0 1080", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseDisplayInfo(c.body), c.expected) << c.body;
}

}  // namespace
}  // namespace lumivane
