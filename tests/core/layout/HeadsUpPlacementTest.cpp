#include "core/layout/HeadsUpPlacement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace lumivane {
namespace {

using namespace HeadsUpPlacement;

// A 1920×1080 primary with a 28-point panel at its top, a 1280×1024 display left of it whose
// top lies 200 points higher, and a 2560×1440 display right of it with a panel at its bottom.
const Screen kPrimary{{0, 0, 1920, 1080}, {0, 28, 1920, 1052}};
const Screen kLeft{{-1280, -200, 1280, 1024}, {-1280, -200, 1280, 1024}};
const Screen kRight{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}};

TEST(HeadsUpPlacement, TheIndicatorGoesTwelveBelowTheTopOfThePrimarysVisibleArea) {
  struct Case {
    const char* what;
    std::vector<Screen> screens;
    std::optional<std::size_t> main;
    std::optional<Point> expected;
  };
  const Case cases[] = {
      {"one display", {kPrimary}, 0, Point{845, 40}},
      // Whichever display is the main one, and in whatever place the primary is listed.
      {"primary listed last, another main", {kLeft, kRight, kPrimary}, 1, Point{845, 40}},
      {"no panel", {kLeft, {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}}, 0, Point{845, 12}},
      // No display at the origin: the main one.
      {"none at the origin", {kLeft, kRight}, 1, Point{3085, 12}},
      {"none at the origin, no main", {kLeft, kRight}, std::nullopt, std::nullopt},
      {"a main beyond the list", {kLeft}, 3, std::nullopt},
      {"no display", {}, std::nullopt, std::nullopt},
      // Only the exact origin counts, not a display that merely covers it.
      {"covering the origin",
       {{{-10, 0, 1920, 1080}, {-10, 0, 1920, 1080}}, kRight},
       1,
       Point{3085, 12}},
      // An odd width leaves half a point.
      {"odd width", {{{0, 0, 1365, 768}, {0, 0, 1365, 768}}}, 0, Point{567.5, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(senderIndicatorOrigin(c.screens, c.main), c.expected);
  }
}

TEST(HeadsUpPlacement, TheBannerGoesFiftySixBelowTheTopOfTheDisplayUnderThePointer) {
  const std::vector<Screen> screens{kPrimary, kLeft, kRight};
  struct Case {
    const char* what;
    Point mouse;
    std::optional<std::size_t> main;
    std::optional<Point> expected;
  };
  const Case cases[] = {
      {"on the primary", {100, 900}, 2, Point{730, 84}},
      {"on the left display", {-5, -150}, 0, Point{-870, -144}},
      {"on the right display", {4000, 1300}, 0, Point{2970, 56}},
      // Frames hold their top-left edges, not their bottom-right ones.
      {"on the primary's top-left corner", {0, 0}, 2, Point{730, 84}},
      {"just past the right display", {4480, 10}, 0, Point{730, 84}},
      {"above every display", {100, -500}, 2, Point{2970, 56}},
      {"outside, no main", {100, -500}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(inputDegradedBannerOrigin(screens, c.mouse, c.main), c.expected);
  }
}

}  // namespace
}  // namespace lumivane
