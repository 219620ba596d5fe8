#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/MeshSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {
namespace {

const std::string kA = "A-copy";
const std::string kZ = "Z-copy";

// Two copies on the simulated network that find each other, connect and greet on their own;
// the layout travels in the greeting and over the connection.
using test::count;
using test::logged;

class LayoutOverTransport : public test::OnMesh {
 protected:
  // The user's "Trust" on `one`'s prompt for `otherId`: the pin, and the held layout applied
  // after it.
  static void trustEachOther(sim::SimMachine& one, sim::SimMachine& other,
                             const std::string& otherId) {
    ASSERT_EQ(test::capturedFingerprint(*one.engine, otherId), test::ownFingerprint(*other.engine));
    one.engine->resolvePeerConfirmation(otherId, true);
    ASSERT_TRUE(one.engine->isPeerConfirmed(otherId));
  }
  static std::size_t adoptions(const sim::SimMachine& m) {
    return count(m, "LAYOUT_SNAPSHOT from");
  }
};

TEST_F(LayoutOverTransport, TheGreetingsLayoutWaitsForTrustAndASaveReachesThePeer) {
  auto& a = add(kA, "alpha", "192.168.1.10");
  auto& z = add(kZ, "zulu", "192.168.1.20");
  a.displays.setDisplays({sim::SimDisplays::display({0, 0, 1920, 1080}),
                          sim::SimDisplays::display({1920, 0, 1440, 900})});
  a.engine->start();
  z.engine->start();
  loop.advance(5);
  ASSERT_EQ(keys(a), std::vector<std::string>{kZ});

  // Neither has trusted the other yet: the greeting's geometry and position are held.
  EXPECT_FALSE(z.engine->view().geometry.peerDisplaySizes.get().contains(kA));
  EXPECT_FALSE(z.engine->view().layout.peerTopology.get().contains(kA));
  EXPECT_TRUE(logged(z, "Holding layout messages from alpha until the user trusts it."));

  trustEachOther(a, z, kZ);
  trustEachOther(z, a, kA);
  EXPECT_EQ(z.engine->view().geometry.peerDisplaySizes.get().at(kA), (Size{3360, 1080}));
  EXPECT_EQ(z.engine->view().geometry.peerScreenLayouts.get().at(kA),
            (std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 0, 1440, 900}}));
  EXPECT_EQ(z.engine->view().layout.peerTopology.get().at(kA),
            (TopologyEntry{0, 0, 3360, 1080, "alpha"}));

  // Alpha's editor places zulu to its right; the snapshot crosses the connection.
  a.engine->applyTopology({{kA, {0, 0}}, {kZ, {3360, 0}}});
  a.engine->broadcastTopology();
  loop.advance(1);
  EXPECT_EQ(z.engine->view().layout.layoutVersion.get(), 1);
  EXPECT_EQ(z.engine->view().layout.layoutOrigin.get(), kA);
  EXPECT_EQ(z.engine->view().layout.myCanvasX.get(), 3360);
  EXPECT_TRUE(z.engine->view().layout.topologyConfigured.get());
  EXPECT_EQ(a.engine->resolveAdjacentPeer(SelectedEdge::right, {3359, 500}), kZ);
  EXPECT_EQ(z.engine->resolveAdjacentPeer(SelectedEdge::left, {0, 500}), kA);

  // A reconnection between pinned peers agrees at once: nothing is held and nothing adopted.
  const auto before = adoptions(a) + adoptions(z);
  a.engine->stop();
  loop.advance(1);
  a.engine->start();
  loop.advance(30);
  ASSERT_EQ(keys(a), std::vector<std::string>{kZ});
  EXPECT_EQ(adoptions(a) + adoptions(z), before);
  EXPECT_FALSE(test::holdsLayoutMessages(*a.engine));
  EXPECT_FALSE(test::holdsLayoutMessages(*z.engine));
  EXPECT_EQ(a.engine->view().layout.layoutVersion.get(), 1);
}

}  // namespace
}  // namespace lumivane
