#include "core/layout/LegacyPlacement.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

TEST(LegacyPlacement, OffsetsAndInferredPosition) {
  using LegacyPlacement::Placement;
  // placed on the sender's Left: the sender is to my right, the vertical offset scales by size
  const Placement left{SelectedEdge::left, 0.7, 90};
  EXPECT_EQ(LegacyPlacement::entryOffsets(left, 1920, 1080, 1440, 900), (Point{0, -108}));
  EXPECT_EQ(LegacyPlacement::inferredPeerPosition(left, {100, 50}, 1920, 1080, 1440, 900),
            (CanvasPoint{2020, 158}));

  const Placement top{SelectedEdge::top, 144, 0.3};
  EXPECT_EQ(LegacyPlacement::entryOffsets(top, 1920, 1080, 1440, 900), (Point{-192, 0}));
  EXPECT_EQ(LegacyPlacement::inferredPeerPosition(top, {0, 0}, 1920, 1080, 1440, 900),
            (CanvasPoint{192, 1080}));

  // terms are truncated one by one: 1000.9 and 333.3 become 1000 and 333
  const Placement right{SelectedEdge::right, 0, 1};
  EXPECT_EQ(LegacyPlacement::inferredPeerPosition(right, {0, 0}, 1000.9, 1000, 1000.9, 3),
            (CanvasPoint{-1000, 333}));
  const Placement bottom{SelectedEdge::bottom, -1, 0};
  EXPECT_EQ(LegacyPlacement::inferredPeerPosition(bottom, {0, 0}, 1000, 1000, 3, 1),
            (CanvasPoint{-333, -1}));

  // a peer without a reported size is taken as 1 × 1
  EXPECT_EQ(LegacyPlacement::inferredPeerPosition(right, {0, 0}, 1920, 1080, 1, 1),
            (CanvasPoint{-1, 1080}));
  EXPECT_EQ(LegacyPlacement::inferredPeerPosition(left, {INT64_MAX, 0}, 1920, 1080, 1, 1),
            std::nullopt);
}

}  // namespace
}  // namespace lumivane
