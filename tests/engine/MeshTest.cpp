/*
 * Runs several complete engines on a simulated mesh network, with discovery and real connections,
 * and checks what each one ends up holding. A Mesh owns the loop, the network and the machines. A
 * test adds copies, pins trust between pairs before starting, starts them, and calls settle before
 * reading each engine through the MeshSupport helpers. The cases cover mutual trust and layout
 * sync, untrusted pairs, partial trust, partition and healing, a dropped connection, and a peer
 * scripted by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/MeshSupport.hpp"
#include "platform/sim/Mesh.hpp"

namespace lumivane {
namespace {

using Lines = std::vector<std::string>;
using test::canvas;
using test::connectedPeers;
using test::layoutOrigin;
using test::layoutVersion;

const std::string kA = "A-copy";
const std::string kM = "M-copy";
const std::string kZ = "Z-copy";

class MeshTest : public ::testing::Test {
 protected:
  sim::Mesh mesh;

  void addThree() {
    mesh.add({.id = kA, .host = "alpha", .address = "192.168.1.10"});
    mesh.add({.id = kM, .host = "mike", .address = "192.168.1.30"});
    mesh.add({.id = kZ, .host = "zulu", .address = "192.168.1.20"});
  }
  ShareManager& e(const std::string& id) { return mesh.engine(id); }
};

TEST_F(MeshTest, TrustedMachinesFindEachOtherGreetAndAgreeOnALayout) {
  // The same checks run for two and for three machines, each time in a fresh local Mesh rather
  // than the fixture's.
  for (const bool three : {false, true}) {
    SCOPED_TRACE(three ? "three machines" : "two machines");
    sim::Mesh m;
    m.add({.id = kA, .host = "alpha", .address = "192.168.1.10"});
    if (three) m.add({.id = kM, .host = "mike", .address = "192.168.1.30"});
    m.add({.id = kZ, .host = "zulu", .address = "192.168.1.20"});
    // Trust has to be pinned before the engines start; a later trust throws, as the partial-trust
    // test shows.
    m.trustAll();
    m.startAll();
    // Every check below reads a quiet mesh; if settle fails, this case stops.
    ASSERT_TRUE(m.settle());

    for (const auto& id : m.ids()) {
      SCOPED_TRACE(id);
      auto& engine = m.engine(id);
      Lines expected;
      // The expected list holds every other id, in the order ids() gives them.
      for (const auto& other : m.ids())
        if (other != id) expected.push_back(other);
      EXPECT_EQ(connectedPeers(engine), expected);
      for (const auto& other : expected) {
        EXPECT_TRUE(engine.isPeerConfirmed(other)) << other;
        EXPECT_TRUE(test::logged(m.machine(id), "PIN: fingerprint OK for " + other + "."));
        EXPECT_TRUE(test::logged(m.machine(id), "Peer " + other + " is READY."));
      }
      EXPECT_TRUE(test::pendingConfirmationIds(engine).empty());
      EXPECT_FALSE(test::holdsLayoutMessages(engine));
    }

    // A save on one machine reaches every other one over the real connections.
    m.engine(kZ).applyTopology({{kA, {0, 0}}, {kZ, {1920, 0}}, {kM, {-1920, 0}}});
    // applyTopology only changes this engine; the broadcast is what carries the layout to the
    // others.
    m.engine(kZ).broadcastTopology();
    ASSERT_TRUE(m.settle());
    for (const auto& id : m.ids()) {
      SCOPED_TRACE(id);
      // The first save is version 1 on every machine, the sender included, and each records Z as
      // its origin.
      EXPECT_EQ(layoutVersion(m.engine(id)), 1);
      EXPECT_EQ(layoutOrigin(m.engine(id)), kZ);
      EXPECT_EQ(canvas(m.engine(id)), (std::map<std::string, CanvasPoint>{
                                          {kA, {0, 0}}, {kZ, {1920, 0}}, {kM, {-1920, 0}}}));
    }
  }
}

// Without pins, each side connects and then waits for the user to confirm the other. The other
// side's layout messages are held, at least one of them, rather than applied, so the peer is
// missing from the canvas.
TEST_F(MeshTest, AnUntrustedPairConnectsButStaysPendingAndHoldsTheLayout) {
  mesh.add({.id = kA, .host = "alpha", .address = "192.168.1.10"});
  mesh.add({.id = kZ, .host = "zulu", .address = "192.168.1.20"});
  mesh.startAll();
  ASSERT_TRUE(mesh.settle());

  for (const auto& [id, peer] : {std::pair{kA, kZ}, std::pair{kZ, kA}}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(connectedPeers(e(id)), Lines{peer});
    EXPECT_EQ(test::pendingConfirmationIds(e(id)), Lines{peer});
    EXPECT_FALSE(e(id).isPeerConfirmed(peer));
    EXPECT_EQ(test::capturedFingerprint(e(id), peer), mesh.fingerprint(peer))
        << "the identity made up front is the one presented";
    EXPECT_GE(test::heldLayoutMessages(e(id), peer), 1u);
    EXPECT_FALSE(canvas(e(id)).contains(peer));
  }
}

// Only A and Z are pinned, so A waits on M, and M waits on both A and Z.
TEST_F(MeshTest, OnlyTheChosenPairsAreTrusted) {
  addThree();
  mesh.trust(kA, kZ);
  mesh.startAll();
  ASSERT_TRUE(mesh.settle());
  EXPECT_TRUE(e(kA).isPeerConfirmed(kZ));
  EXPECT_TRUE(e(kZ).isPeerConfirmed(kA));
  EXPECT_EQ(test::pendingConfirmationIds(e(kA)), Lines{kM});
  auto asked = test::pendingConfirmationIds(e(kM));
  // Sorted first, so the check does not depend on the order in which the requests arrived.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (Lines{kA, kZ}));
  EXPECT_THROW(mesh.trust(kA, kM), std::logic_error) << "pins are read when the engine is built";
}

TEST_F(MeshTest, APartitionOutlastingTheDropTimeEndsTheConnectionAndHealingRestoresIt) {
  mesh.add({.id = kA, .host = "alpha", .address = "192.168.1.10"});
  mesh.add({.id = kZ, .host = "zulu", .address = "192.168.1.20"});
  mesh.trustAll();
  mesh.startAll();
  ASSERT_TRUE(mesh.settle());

  mesh.partition(kA, kZ);
  // The partition has to outlast both the network's drop time and its keep-alive idle before
  // either side notices; 20 s is added as a margin.
  mesh.loop.advance(mesh.net.options().dropTime + mesh.net.options().keepAliveIdle + 20);
  EXPECT_TRUE(connectedPeers(e(kA)).empty());
  EXPECT_TRUE(connectedPeers(e(kZ)).empty());

  mesh.heal(kA, kZ);
  // 60 s lets the reconnect schedule reach a dial after healing.
  mesh.loop.advance(60);
  ASSERT_TRUE(mesh.settle());
  EXPECT_EQ(connectedPeers(e(kA)), Lines{kZ});
  EXPECT_EQ(connectedPeers(e(kZ)), Lines{kA});
  EXPECT_TRUE(e(kA).isPeerConfirmed(kZ));
}

TEST_F(MeshTest, ADroppedConnectionIsCleanedUpOnBothSidesAndDialledAgain) {
  mesh.add({.id = kA, .host = "alpha", .address = "192.168.1.10"});
  mesh.add({.id = kZ, .host = "zulu", .address = "192.168.1.20"});
  mesh.trustAll();
  mesh.startAll();
  ASSERT_TRUE(mesh.settle());
  auto first = test::connectionOf(e(kA), kZ);
  ASSERT_TRUE(first);

  // The drop ends one connection, and both sides see it within half a second.
  mesh.drop(*first);
  mesh.loop.advance(0.5);
  EXPECT_TRUE(
      test::logged(mesh.machine(kA), "Connection to Z-copy cleaned up. All control flags reset."));
  EXPECT_TRUE(
      test::logged(mesh.machine(kZ), "Connection to A-copy cleaned up. All control flags reset."));

  ASSERT_TRUE(mesh.settle());
  EXPECT_EQ(connectedPeers(e(kA)), Lines{kZ});
  EXPECT_EQ(connectedPeers(e(kZ)), Lines{kA});
  // The redial produces a new connection object, not the old one revived.
  EXPECT_NE(test::connectionOf(e(kA), kZ), first);
  EXPECT_TRUE(e(kA).isPeerConfirmed(kZ));
  EXPECT_TRUE(e(kZ).isPeerConfirmed(kA));
}

// Z is played by the test, so the exact lines A sends and A's reaction to Z's lines can be read
// and checked.
TEST_F(MeshTest, AScriptedPeerIsHeardOverARealConnection) {
  mesh.add({.id = kA, .host = "alpha", .address = "192.168.1.10"});
  auto& peer = mesh.addScriptedPeer(kZ, "zulu", "192.168.1.20");
  mesh.trust(kA, kZ);
  mesh.start(kA);
  ASSERT_TRUE(mesh.settle());

  // A was started alone; the scripted Z is only connected now that A has settled.
  mesh.connectScripted(kZ, kA);
  EXPECT_EQ(connectedPeers(e(kA)), Lines{kZ});
  EXPECT_TRUE(e(kA).isPeerConfirmed(kZ));
  ASSERT_GE(peer.received().size(), 2u);
  // On connecting, A first greets and then reports its display size.
  EXPECT_EQ(peer.received()[0], "PEER_HELLO A-copy alpha linux");
  EXPECT_EQ(peer.received()[1], "DISPLAY_INFO 1920 1080");

  peer.send("DISPLAY_INFO 1440 900");
  // 0.1 s is enough for A to take in Z's display line.
  mesh.loop.advance(0.1);
  EXPECT_EQ(test::peerDisplaySize(e(kA), kZ), (Size{1440, 900}));

  peer.close();
  // Closing from the scripted side empties A's connected list within a second.
  mesh.loop.advance(1);
  EXPECT_TRUE(connectedPeers(e(kA)).empty());
}

}  // namespace
}  // namespace lumivane
