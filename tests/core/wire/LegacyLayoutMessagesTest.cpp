/*
 * Checks the CanvasPosition and PeerLayout helpers, which work on a message body without its
 * keyword. They parse a canvas point and an edge placement, and turn a placement into entry
 * offsets and an inferred canvas position for the peer.
 */
#include <gtest/gtest.h>

#include "core/wire/CanvasPosition.hpp"
#include "core/wire/PeerLayout.hpp"

namespace lumivane {
namespace {

// The body needs two integers. A leading plus sign is accepted, fields after the second are
// ignored, and a fractional form such as 5.0 is refused.
TEST(CanvasPosition, MessageAndParse) {
  EXPECT_EQ(CanvasPosition::message({-1920, 40}), "CANVAS_POSITION -1920 40");
  struct Case {
    const char* body;
    std::optional<CanvasPoint> expected;
  } cases[] = {
      {"-1920 40", CanvasPoint{-1920, 40}},
      {"+5 6 extra", CanvasPoint{5, 6}},
      {"5", std::nullopt},
      {"5 six", std::nullopt},
      {"5.0 6", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CanvasPosition::parse(c.body), c.expected) << c.body;
}

// Both offsets must be finite reals, so nan and inf refuse the placement, and fields after the
// third are ignored.
TEST(PeerLayout, Parse) {
  using PeerLayout::Placement;
  struct Case {
    const char* body;
    std::optional<Placement> expected;
  } cases[] = {
      {"Left 0.25 -0.5", Placement{SelectedEdge::left, 0.25, -0.5}},
      {"Bottom 1e-05 2 more", Placement{SelectedEdge::bottom, 1e-05, 2}},
      {"left 0 0", std::nullopt},  // edge words are case-sensitive
      {"Up 0 0", std::nullopt},
      {"Top 0", std::nullopt},
      {"Top 0 x", std::nullopt},
      {"Top nan 0", std::nullopt},
      {"Top inf 0", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PeerLayout::parse(c.body), c.expected) << c.body;
}

TEST(PeerLayout, OffsetsAndInferredPosition) {
  using PeerLayout::Placement;
  // placed on the sender's Left: the sender is to my right, the vertical offset scales by size
  const Placement left{SelectedEdge::left, 0.7, 90};
  // The vertical offset 90 is scaled by 1080 / 900 to 108 and negated for the entry offset. The
  // inferred position adds 1920 to x and 108 to y of {100, 50}, giving {2020, 158}.
  EXPECT_EQ(PeerLayout::entryOffsets(left, 1920, 1080, 1440, 900), (Point{0, -108}));
  EXPECT_EQ(PeerLayout::inferredPeerPosition(left, {100, 50}, 1920, 1080, 1440, 900),
            (CanvasPoint{2020, 158}));

  const Placement top{SelectedEdge::top, 144, 0.3};
  // Likewise, 144 × 1920 / 1440 = 192 horizontally. For the top edge the inferred position sits
  // 1080 below the origin.
  EXPECT_EQ(PeerLayout::entryOffsets(top, 1920, 1080, 1440, 900), (Point{-192, 0}));
  EXPECT_EQ(PeerLayout::inferredPeerPosition(top, {0, 0}, 1920, 1080, 1440, 900),
            (CanvasPoint{192, 1080}));

  // terms are truncated one by one: 1000.9 and 333.3 become 1000 and 333
  const Placement right{SelectedEdge::right, 0, 1};
  EXPECT_EQ(PeerLayout::inferredPeerPosition(right, {0, 0}, 1000.9, 1000, 1000.9, 3),
            (CanvasPoint{-1000, 333}));
  const Placement bottom{SelectedEdge::bottom, -1, 0};
  // Here −1 × 1000 / 3 gives −333.3, truncated toward zero to −333, and y is −1 from the height 1.
  EXPECT_EQ(PeerLayout::inferredPeerPosition(bottom, {0, 0}, 1000, 1000, 3, 1),
            (CanvasPoint{-333, -1}));

  // a peer without a reported size is taken as 1 × 1
  EXPECT_EQ(PeerLayout::inferredPeerPosition(right, {0, 0}, 1920, 1080, 1, 1),
            (CanvasPoint{-1, 1080}));
  // INT64_MAX plus the width 1920 leaves the 64-bit range, so no position is returned.
  EXPECT_EQ(PeerLayout::inferredPeerPosition(left, {INT64_MAX, 0}, 1920, 1080, 1, 1), std::nullopt);
}

}  // namespace
}  // namespace lumivane
