/*
 * Checks how one machine's layout engine keeps the shared screen layout in step with its peers. It
 * covers versioned LAYOUT_SNAPSHOT messages, per-machine TOPOLOGY_SYNC and CANVAS_POSITION
 * announcements, the older PEER_LAYOUT edge messages, local saves and removals, and the start-up
 * clean-up of stale ids. The LayoutSync fixture builds a simulated mesh in which this machine
 * talks to two hand-driven peers. Each test seeds state through testPeer(e()), injects messages
 * with receive or calls the engine directly, then checks e().view(), the console log, the settings
 * store and the traffic captured by sent(). Two LayoutConstruction tests build their own mesh to
 * check what loading stored settings does.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/wire/DosGuard.hpp"
#include "engine/MeshSupport.hpp"
#include "engine/SettingsCodec.hpp"
#include "engine/SettingsKeys.hpp"

namespace lumivane {
namespace {

namespace K = SettingsKeys;
using Lines = std::vector<std::string>;

// Fixed ids for this machine and its two scripted peers. The expected log lines show an id cut to
// its first eight characters, so SELF-0000 appears as SELF-000.
constexpr const char* kSelf = "SELF-0000";
constexpr const char* kPeer = "PEER-1111";   // "studio"
constexpr const char* kOther = "PEER-2222";  // "attic"

// One machine, the one under test, connected to two trusted peers whose messages the tests
// write by hand.
class LayoutSync : public ::testing::Test {
 protected:
  // After linking both peers, the constructor clears the console and drains sent(). Every test
  // therefore starts with an empty log and no leftover traffic from start-up and greetings.
  LayoutSync() {
    mesh.add({.id = kSelf, .host = "self", .address = "10.0.0.1"});
    mesh.addScriptedPeer(kPeer, "studio", "10.0.0.2");
    mesh.addScriptedPeer(kOther, "attic", "10.0.0.3");
    mesh.trust(kSelf, kPeer);
    mesh.trust(kSelf, kOther);
    mesh.start(kSelf);
    mesh.settle();
    link(kPeer);
    link(kOther);
    self().console.clear();
    sent();
  }

  // The peer connects and greets with its host name.
  void link(const std::string& peer) {
    // The greeting carries the peer's id and host name. Later log lines name peers by that host
    // ("studio", "attic"), and a TOPOLOGY_SYNC without a hostname falls back to it.
    auto& p = mesh.scriptedPeer(peer);
    mesh.connectScripted(peer, kSelf, "PEER_HELLO " + p.id() + " " + p.host());
  }
  void unlink(const std::string& peer) {
    // Closing is only noticed once the loop runs. Advancing 0.1 lets this machine drop the
    // connection, so later broadcasts reach only the remaining peer.
    mesh.scriptedPeer(peer).close();
    mesh.loop.advance(0.1);
  }
  ShareManager& e() { return mesh.engine(kSelf); }
  sim::SimMachine& self() { return mesh.machine(kSelf); }
  void receive(const std::string& from, const std::string& message) {
    // Advancing the loop by 0.01 after sending lets the engine handle the message before the test
    // reads any state.
    mesh.scriptedPeer(from).send(message);
    mesh.loop.advance(0.01);
  }
  Lines log() { return self().console.messages(); }
  bool logged(const std::string& line) { return self().console.hasMessage(line); }
  // What this machine sent since the last call, as "<to> <text>", liveness probes left out.
  Lines sent() {
    Lines out;
    // seen_ survives between calls, so the loop resumes where the last call stopped. Messages from
    // other senders and probes still move the cursor but are not returned, so counts reflect only
    // this machine's layout traffic.
    for (; seen_ < mesh.sent.size(); ++seen_)
      if (mesh.sent[seen_].from == kSelf && mesh.sent[seen_].text != "LIVENESS_PROBE")
        out.push_back(mesh.sent[seen_].to + " " + mesh.sent[seen_].text);
    return out;
  }
  void setTopology(TopologyMap topology) {
    // Writes straight into the engine's published layout state, bypassing message handling, to
    // seed a starting topology.
    testPeer(e()).layout().published.peerTopology.set(std::move(topology));
  }
  // The machines object of the snapshot in a LAYOUT_SNAPSHOT text.
  static nlohmann::json machinesOf(const std::string& text) {
    // Version and origin come first as space-separated fields, and everything from the first '{'
    // on is the machines object. For example, "LAYOUT_SNAPSHOT 3 PEER-1111 {...}" parses as
    // "{...}".
    return nlohmann::json::parse(text.substr(text.find('{')));
  }
  static std::string topologySync(const std::string& id, std::int64_t x, std::int64_t y,
                                  std::int64_t w, std::int64_t h, std::optional<bool> configured,
                                  std::optional<std::string> hostname = "studio") {
    nlohmann::json j{{"deviceId", id}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
    // An empty optional leaves its key out entirely, so tests can send announcements lacking the
    // configured flag or the host name. The hostname defaults to "studio", kPeer's scripted name.
    if (configured) j["topologyConfigured"] = *configured;
    if (hostname) j["hostname"] = *hostname;
    return "TOPOLOGY_SYNC " + j.dump();
  }

  sim::Mesh mesh;
  // Index into mesh.sent of the first message sent() has not yet returned.
  std::size_t seen_ = 0;
};

TEST_F(LayoutSync, TheSameLayoutIsSilentAndAnOlderOneGetsExactlyOneReply) {
  // Seeds a layout at version 3 with kPeer as origin and one placed machine. The seeding traffic
  // and log are then drained, so only the reaction to the snapshots below is seen.
  testPeer(e()).layout().published.layoutVersion.set(3);
  testPeer(e()).layout().published.layoutOrigin.set(kPeer);
  setTopology({{kOther, {1920, 0, 1920, 1080, "attic"}}});
  sent();
  self().console.clear();

  // An equal version and origin is neither newer nor older. Nothing is logged or sent, and the
  // empty machines object does not prune the one placed entry.
  receive(kOther, "LAYOUT_SNAPSHOT 3 PEER-1111 {}");
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(sent().empty());

  struct Case {
    std::string message;
    std::string line;
  } cases[] = {
      {"LAYOUT_SNAPSHOT 2 PEER-9999 {}",
       "LAYOUT_SNAPSHOT from attic: v=2 OLDER than ours (3) \u2014 sending ours back."},
      // Same version, an origin that sorts lower.
      {"LAYOUT_SNAPSHOT 3 PEER-0999 {}",
       "LAYOUT_SNAPSHOT from attic: v=3 OLDER than ours (3) \u2014 sending ours back."},
  };
  // Snapshots are ordered by version first, then by origin. v=2 loses outright, and v=3 from
  // PEER-0999 loses to v=3 from PEER-1111 because its origin sorts lower. Each older snapshot gets
  // exactly one reply, to its sender only, carrying our v=3 and our origin.
  for (const auto& c : cases) {
    self().console.clear();
    receive(kOther, c.message);
    EXPECT_EQ(log(), (Lines{c.line, "LAYOUT_SNAPSHOT sent to attic: v=3"})) << c.message;
    auto replies = sent();
    ASSERT_EQ(replies.size(), 1u) << c.message;
    EXPECT_TRUE(replies[0].starts_with("PEER-2222 LAYOUT_SNAPSHOT 3 PEER-1111 {")) << replies[0];
  }
  // After both older snapshots, version, origin and topology are unchanged.
  EXPECT_EQ(e().view().layout.layoutVersion.get(), 3);
  EXPECT_EQ(e().view().layout.layoutOrigin.get(), kPeer);
  EXPECT_EQ(e().view().layout.peerTopology.get().size(), 1u);
}

TEST_F(LayoutSync, AnUnversionedMachineSendsNoSnapshotAndAdoptsAnyVersionedOne) {
  // At version 0 there is no layout to share, so neither a targeted send nor a broadcast produces
  // any traffic.
  testPeer(e()).sendLayoutSnapshot(kPeer);
  testPeer(e()).broadcastLayoutSnapshot();
  EXPECT_TRUE(sent().empty());

  // Versions below 1 are never made; they cannot stand for a layout.
  for (const char* message :
       {"LAYOUT_SNAPSHOT 0 PEER-9999 {}", "LAYOUT_SNAPSHOT -4 PEER-9999 {}"}) {
    self().console.clear();
    receive(kPeer, message);
    EXPECT_EQ(log(), Lines{"LAYOUT_SNAPSHOT malformed \u2014 ignoring."}) << message;
  }
  // Neither rejected snapshot set an origin.
  EXPECT_EQ(e().view().layout.layoutOrigin.get(), "");

  self().console.clear();
  // Both are refused with the same line. One has an array where the machines object belongs; the
  // other is an object whose member value is a number rather than an object.
  receive(kPeer, R"(LAYOUT_SNAPSHOT 1 PEER-1111 [1])");
  receive(kPeer, R"(LAYOUT_SNAPSHOT 1 PEER-1111 {"a":1})");
  EXPECT_EQ(log(), (Lines{"LAYOUT_SNAPSHOT unparseable JSON \u2014 ignoring.",
                          "LAYOUT_SNAPSHOT unparseable JSON \u2014 ignoring."}));

  self().console.clear();
  // Version 1 beats the local version 0, whose empty origin shows as "(0,)". The snapshot names
  // two machines, so the log reports adopting 2, and the version is also written through to the
  // settings store.
  receive(kPeer,
          R"(LAYOUT_SNAPSHOT 1 PEER-1111 {"PEER-1111":{"x":0,"y":0,"w":1920,"h":1080,)"
          R"("hostname":"studio"},"SELF-0000":{"x":1920,"y":0,"w":1,"h":1,"hostname":"self"}})");
  EXPECT_EQ(log().front(),
            "LAYOUT_SNAPSHOT from studio: v=1 origin=PEER-111 NEWER than (0,) \u2014 adopting 2 "
            "machines.");
  EXPECT_EQ(e().view().layout.layoutVersion.get(), 1);
  EXPECT_EQ(e().view().layout.layoutOrigin.get(), kPeer);
  EXPECT_EQ(self().settings.intValue(K::layoutVersion, 0), 1);
  // Passed on to every connection, the sender included (which stays silent).
  auto relayed = sent();
  // The relay keeps origin PEER-1111 and version 1. It passes on the adopted snapshot rather than
  // making a new version of this machine's own.
  ASSERT_EQ(relayed.size(), 2u);
  EXPECT_TRUE(relayed[0].starts_with("PEER-1111 LAYOUT_SNAPSHOT 1 PEER-1111 "));
  EXPECT_TRUE(relayed[1].starts_with("PEER-2222 LAYOUT_SNAPSHOT 1 PEER-1111 "));
  EXPECT_TRUE(logged("LAYOUT_SNAPSHOT broadcast v=1 origin=PEER-111 machines=2"));
}

TEST_F(LayoutSync, AnOpenEditorHoldsBackTheRelayOfAnAdoptedSnapshot) {
  testPeer(e()).layout().published.layoutSheetOpen.set(true);
  // An open sheet does not stop adoption: the version and own x come from the snapshot. Only the
  // relay is held back.
  receive(kPeer, R"(LAYOUT_SNAPSHOT 4 PEER-1111 {"SELF-0000":{"x":5,"y":6,"w":1,"h":1}})");
  EXPECT_EQ(e().view().layout.layoutVersion.get(), 4);
  EXPECT_EQ(e().view().layout.myCanvasX.get(), 5);
  EXPECT_TRUE(sent().empty());
}

TEST_F(LayoutSync, AdoptionTakesTheSnapshotsPlacesAndPrunesWhatItLeftOut) {
  setTopology({
      {kPeer, {0, 0, 10, 10, "studio"}},
      {kOther, {-1920, 0, 1920, 1080, "attic"}},     // connected and proven: stays
      {"GHOST-1", {0, 1080, 1920, 1080, "gone"}},    // not mentioned, not here: pruned
      {"TOMB-555", {0, -1080, 1920, 1080, "tomb"}},  // tombstoned by the snapshot
      {"BROKEN-77", {3840, 0, 100, 100, "broken"}},  // its member does not decode: kept
  });
  // kPeer and TOMB-555 both get edge and offset entries, so the test can see that only the
  // tombstoned machine's entries are dropped.
  testPeer(e()).layout().published.edgePeerMap.set(
      {{SelectedEdge::top, "TOMB-555"}, {SelectedEdge::right, kPeer}});
  testPeer(e()).layout().published.peerOffsets.set({{"TOMB-555", {1, 2}}, {kPeer, {3, 4}}});
  self().console.clear();

  receive(kPeer, R"(LAYOUT_SNAPSHOT 2 PEER-1111 {)"
                 R"("SELF-0000":{"x":1920,"y":0,"w":9999,"h":9999,"hostname":"elsewhere"},)"
                 R"("PEER-1111":{"x":3840,"y":0,"w":1440,"h":900,"hostname":"studio"},)"
                 R"("TOMB-555":{"x":7,"y":8,"w":9,"h":10,"hostname":"tomb","removed":true},)"
                 R"("NOCOORD-6":{"removed":true},)"
                 R"("BROKEN-77":{"x":1,"y":2,"w":3,"hostname":"broken"}})");

  // Own position comes from the snapshot's SELF-0000 member, but its 9999 × 9999 size is not
  // taken.
  EXPECT_EQ(e().view().layout.myCanvasX.get(), 1920);
  EXPECT_EQ(e().view().layout.myCanvasY.get(), 0);
  EXPECT_EQ(test::screenBox(e()).maxX, 1920) << "the own size stays the local measurement";
  EXPECT_TRUE(e().view().layout.topologyConfigured.get());
  // kPeer takes the snapshot's rectangle, and kOther stays because it is connected. BROKEN-77
  // keeps its local rectangle because its member lacks "h". GHOST-1 is gone, and TOMB-555 moved to
  // the tombstones.
  EXPECT_EQ(e().view().layout.peerTopology.get(), (TopologyMap{
                                                      {kPeer, {3840, 0, 1440, 900, "studio"}},
                                                      {kOther, {-1920, 0, 1920, 1080, "attic"}},
                                                      {"BROKEN-77", {3840, 0, 100, 100, "broken"}},
                                                  }));
  // TOMB-555's tombstone holds the snapshot's rectangle, not the local one. A removed member with
  // no coordinates is still tombstoned, with a zero rectangle and an empty host name.
  EXPECT_EQ(e().view().layout.removedPeers.get(), (TopologyMap{
                                                      {"TOMB-555", {7, 8, 9, 10, "tomb"}},
                                                      {"NOCOORD-6", {0, 0, 0, 0, ""}},
                                                  }));
  // Only the entries naming TOMB-555 leave the edge map and the offsets; kPeer's right edge and
  // (3,4) offset remain.
  EXPECT_EQ(e().view().layout.edgePeerMap.get(),
            (std::map<SelectedEdge, std::string>{{SelectedEdge::right, kPeer}}));
  EXPECT_EQ(e().view().layout.peerOffsets.get(), (std::map<std::string, Point>{{kPeer, {3, 4}}}));
  EXPECT_TRUE(logged("Peer tomb tombstoned in adopted snapshot \u2014 pruned from layout (#165)."));
  EXPECT_TRUE(logged("Topology entry GHOST-1 absent from adopted snapshot \u2014 pruned (#98)."));
  // Written through to the store.
  EXPECT_EQ(SettingsCodec::decodeTopology(self().settings.value(K::peerTopology)),
            e().view().layout.peerTopology.get());
  EXPECT_EQ(SettingsCodec::decodeTopology(self().settings.value(K::removedPeers)),
            e().view().layout.removedPeers.get());
}

TEST_F(LayoutSync, ASnapshotThatRemovesThisMachineResetsItUntilASavePlacesItAgain) {
  testPeer(e()).layout().published.myCanvasX.set(500);
  testPeer(e()).layout().published.topologyConfigured.set(true);
  testPeer(e()).layout().published.edgePeerMap.set({{SelectedEdge::left, kPeer}});
  setTopology({{kPeer, {-1920, 0, 1920, 1080, "studio"}}});
  self().console.clear();

  // The snapshot marks this machine itself as removed while placing kPeer.
  receive(kPeer, R"(LAYOUT_SNAPSHOT 1 PEER-1111 {"SELF-0000":{"x":500,"y":0,"w":1920,)"
                 R"("h":1080,"hostname":"self","removed":true},)"
                 R"("PEER-1111":{"x":-1920,"y":0,"w":1920,"h":1080,"hostname":"studio"}})");
  // Own position resets to (0,0) instead of keeping 500, and the edge map and configured flag are
  // cleared.
  EXPECT_EQ(e().view().layout.myCanvasX.get(), 0);
  EXPECT_EQ(e().view().layout.myCanvasY.get(), 0);
  EXPECT_TRUE(e().view().layout.edgePeerMap.get().empty());
  EXPECT_FALSE(e().view().layout.topologyConfigured.get());
  EXPECT_TRUE(e().view().layout.removedPeers.get().contains(kSelf));
  EXPECT_TRUE(logged("Removed from shared layout \u2014 self-reset to unconfigured (#165)."));
  // What it relays marks it removed, with its current position and size.
  auto relayed = sent();
  ASSERT_FALSE(relayed.empty());
  // The relay lists this machine as removed. It carries the reset position (0,0), the local 1920 ×
  // 1080 size and the host name "self".
  EXPECT_EQ(
      machinesOf(relayed[0])[kSelf],
      (nlohmann::json{
          {"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}, {"hostname", "self"}, {"removed", true}}));

  // A save without this machine, removals and the broadcast are refused.
  self().console.clear();
  // While this machine is removed, each of these three calls is refused with its own log line, in
  // call order. None changes topology, version or traffic.
  e().applyTopology({{kPeer, {0, 0}}});
  e().removePeers({kPeer});
  e().broadcastTopology();
  EXPECT_EQ(log(),
            (Lines{"Layout save ignored \u2014 this machine is removed from the shared layout "
                   "(#186); drag its rect from the unplaced strip to re-join.",
                   "removePeers ignored \u2014 this machine is removed from the shared layout "
                   "(#186).",
                   "Layout save not broadcast \u2014 this machine is removed from the shared "
                   "layout (#186); re-place it first."}));
  EXPECT_EQ(e().view().layout.peerTopology.get().at(kPeer).x, -1920);
  EXPECT_EQ(e().view().layout.layoutVersion.get(), 1);
  EXPECT_TRUE(sent().empty());

  // A save that places it again clears its tombstone and goes out as a new version.
  self().console.clear();
  // Placing SELF-0000 again clears its tombstone. The x of 1920.7 is stored as 1920, so
  // coordinates are cut to whole numbers.
  e().applyTopology({{kSelf, {1920.7, 0}}, {kPeer, {0, 0}}});
  EXPECT_TRUE(logged("Tombstone cleared for SELF-000 \u2014 re-placed in layout (#165)."));
  EXPECT_TRUE(e().view().layout.topologyConfigured.get());
  EXPECT_EQ(e().view().layout.myCanvasX.get(), 1920);
  // Broadcasting now takes the version from 1 to 2 and makes this machine the origin.
  e().broadcastTopology();
  EXPECT_EQ(e().view().layout.layoutVersion.get(), 2);
  EXPECT_EQ(e().view().layout.layoutOrigin.get(), kSelf);
  auto out = sent();
  ASSERT_FALSE(out.empty());
  EXPECT_FALSE(machinesOf(out[0])[kSelf].contains("removed"));
}

TEST_F(LayoutSync, TheSaveBroadcastsTheSnapshotTheAnnouncementAndEachPeersPosition) {
  // OFFLINE-3 is placed but not connected, and kOther is connected but not placed. That split
  // decides who gets a CANVAS_POSITION.
  e().applyTopology({{kSelf, {0, 0}}, {kPeer, {1920, 0}}, {"OFFLINE-3", {-1920, 0}}});
  self().console.clear();
  e().broadcastTopology();
  Lines kinds;
  for (const auto& s : sent())
    kinds.push_back(s.substr(0, s.find(' ', s.find(' ') + 1)));
  // The expected order is the snapshot to every connection, then each connection's announcement,
  // then positions. Only kPeer is both placed and connected.
  EXPECT_EQ(kinds, (Lines{"PEER-1111 LAYOUT_SNAPSHOT", "PEER-2222 LAYOUT_SNAPSHOT",
                          "PEER-1111 TOPOLOGY_SYNC", "PEER-2222 TOPOLOGY_SYNC",
                          "PEER-1111 CANVAS_POSITION"}))
      << "positions go only to placed peers that are connected";
  EXPECT_TRUE(logged("CANVAS_POSITION sent to studio: x=1920 y=0"));
  EXPECT_TRUE(logged("TOPOLOGY_SYNC sent: x=0 y=0 w=1920 h=1080"));
  // From version 0 the save broadcast is v=1, with three machines: self, kPeer and OFFLINE-3.
  EXPECT_TRUE(logged("LAYOUT_SNAPSHOT broadcast v=1 origin=SELF-000 machines=3"));
}

TEST_F(LayoutSync, TheSaveSizesEachPeerFromTheBestThatIsKnown) {
  setTopology({{kPeer, {0, 0, 1280, 800, "studio"}}, {kOther, {0, 0, 1280, 800, "attic"}}});
  testPeer(e()).geometry().published.peerDisplaySizes.set(
      {{kPeer, {1440.9, 900.9}},
       {kOther, {0, 0}},  // not a usable report for a placed peer
       {"NEW-2", {2560, 1440}}});
  e().applyTopology(
      {{kPeer, {100.9, -50.9}}, {kOther, {1, 1}}, {"NEW-1", {-1920, 0}}, {"NEW-2", {0, 1080}}});
  // Positions and sizes are cut toward zero: 100.9 → 100, -50.9 → -50, 1440.9 → 1440. kOther's 0 ×
  // 0 report is passed over for its existing 1280 × 800. NEW-1 has no report and gets this
  // machine's 1920 × 1080, while NEW-2 uses its 2560 × 1440 report. New entries take their id as
  // host name; placed peers keep theirs.
  EXPECT_EQ(e().view().layout.peerTopology.get(),
            (TopologyMap{{kPeer, {100, -50, 1440, 900, "studio"}},
                         {kOther, {1, 1, 1280, 800, "attic"}},
                         {"NEW-1", {-1920, 0, 1920, 1080, "NEW-1"}},  // this machine's box
                         {"NEW-2", {0, 1080, 2560, 1440, "NEW-2"}}}));
  EXPECT_TRUE(e().view().layout.topologyConfigured.get());
}

TEST_F(LayoutSync, RemovingPeersTombstonesThemWithTheirLastRectangle) {
  setTopology({{kPeer, {1920, 0, 1440, 900, "studio"}}});
  testPeer(e()).layout().published.edgePeerMap.set(
      {{SelectedEdge::right, kPeer}, {SelectedEdge::left, kOther}});
  testPeer(e()).layout().published.peerOffsets.set({{kPeer, {1, 1}}, {kOther, {2, 2}}});
  testPeer(e()).geometry().published.peerDisplaySizes.set({{kOther, {1280.6, 800.2}}});
  // kOther holds the active session, which is what makes its removal start with a recall.
  testPeer(e()).handoff().controlledByPeerId = kOther;
  testPeer(e()).layout().published.layoutVersion.set(3);
  self().console.clear();

  // kSelf is skipped. kPeer is tombstoned with its placed rectangle. kOther was never placed, so
  // it is tombstoned at (0,0) with its reported 1280.6 × 800.2 cut to 1280 × 800, plus its
  // greeting host name.
  e().removePeers({kSelf, kPeer, kOther});
  EXPECT_EQ(log(), (Lines{"Peer studio removed from layout \u2014 tombstoned (#165).",
                          "Removing peer attic with an active session \u2014 recalling first "
                          "(#165).",
                          "Recall triggered.",
                          "Peer attic removed from layout \u2014 tombstoned (#165)."}))
      << "this machine's own id is skipped without a word";
  EXPECT_EQ(
      e().view().layout.removedPeers.get(),
      (TopologyMap{{kPeer, {1920, 0, 1440, 900, "studio"}}, {kOther, {0, 0, 1280, 800, "attic"}}}));
  EXPECT_TRUE(e().view().layout.peerTopology.get().empty());
  EXPECT_TRUE(e().view().layout.edgePeerMap.get().empty());
  EXPECT_TRUE(e().view().layout.peerOffsets.get().empty());
  // Removal alone leaves the version at 3.
  EXPECT_EQ(e().view().layout.layoutVersion.get(), 3) << "the broadcast makes the version";
}

TEST_F(LayoutSync, AnnouncementsRefreshTombstonesAndDoNotMoveVersionedPositions) {
  // Each row sets the version and an optional placed entry and tombstone for kPeer, then sends one
  // announcement. It expects the entry and tombstone afterwards and the first log line.
  struct Case {
    const char* name;
    std::int64_t version;
    std::optional<TopologyEntry> placed, tombstone;
    std::string message;
    std::optional<TopologyEntry> placedAfter, tombstoneAfter;
    std::string line;
  } cases[] = {
      {"a tombstoned peer", 1, std::nullopt, TopologyEntry{10, 20, 1, 1, "old"},
       topologySync(kPeer, 500, 500, 1440, 900, true), std::nullopt,
       TopologyEntry{10, 20, 1440, 900, "studio"},
       "TOPOLOGY_SYNC from studio: peer is tombstoned (#165) \u2014 layout entry not re-created."},
      {"a placed peer under a versioned layout", 1, TopologyEntry{1920, 0, 1, 1, "old"},
       std::nullopt, topologySync(kPeer, -5000, 7, 1440, 900, true),
       TopologyEntry{1920, 0, 1440, 900, "studio"}, std::nullopt,
       "TOPOLOGY_SYNC from studio: versioned layout owns position \u2014 kept (1920,0), updated "
       "w=1440 h=900"},
      {"an unplaced peer under a versioned layout", 1, std::nullopt, std::nullopt,
       topologySync(kPeer, -5000, 7, 1440, 900, true), TopologyEntry{-5000, 7, 1440, 900, "studio"},
       std::nullopt, "TOPOLOGY_SYNC from studio: x=-5000 y=7 w=1440 h=900"},
      {"an unplaced sender that does not know its own place", 0,
       TopologyEntry{1920, 0, 1, 1, "old"}, std::nullopt,
       topologySync(kPeer, 0, 0, 1440, 900, false), TopologyEntry{1920, 0, 1440, 900, "studio"},
       std::nullopt,
       "TOPOLOGY_SYNC from studio (not configured): kept saved pos (1920,0) updated w=1440 h=900"},
      {"a new sender that does not know its own place", 0, std::nullopt, std::nullopt,
       topologySync(kPeer, 3, 4, 1440, 900, false), TopologyEntry{3, 4, 1440, 900, "studio"},
       std::nullopt,
       "TOPOLOGY_SYNC from studio (not configured, no saved entry): x=3 y=4 w=1440 h=900"},
      {"an announcement without host name or flag", 0, TopologyEntry{1920, 0, 1, 1, "old"},
       std::nullopt, topologySync(kPeer, 3, 4, 1440, 900, std::nullopt, std::nullopt),
       TopologyEntry{3, 4, 1440, 900, "studio"},  // the greeting's host name
       std::nullopt, "TOPOLOGY_SYNC from studio: x=3 y=4 w=1440 h=900"},
  };
  // Every case sets the version, the placed entry and the tombstone itself, so no state carries
  // over from the case before.
  for (const auto& c : cases) {
    testPeer(e()).layout().published.layoutVersion.set(c.version);
    testPeer(e()).layout().published.peerTopology.set(c.placed ? TopologyMap{{kPeer, *c.placed}}
                                                               : TopologyMap{});
    testPeer(e()).layout().published.removedPeers.set(
        c.tombstone ? TopologyMap{{kPeer, *c.tombstone}} : TopologyMap{});
    self().console.clear();
    receive(kPeer, c.message);
    // A tombstone absorbs the new size and host name but keeps (10,20) and creates no entry. A
    // versioned layout keeps a placed peer's (1920,0) yet takes the new size. An unplaced peer is
    // created at its announced (-5000,7) even under a version. At version 0 with an unconfigured
    // sender, a saved position beats the announced (3,4). A missing flag behaves like a configured
    // sender, and a missing host name falls back to "studio".
    auto placed = e().view().layout.peerTopology.get().find(kPeer);
    EXPECT_EQ(placed != e().view().layout.peerTopology.get().end(), c.placedAfter.has_value())
        << c.name;
    if (c.placedAfter && placed != e().view().layout.peerTopology.get().end()) {
      EXPECT_EQ(placed->second, *c.placedAfter) << c.name;
    }
    if (c.tombstoneAfter) {
      EXPECT_EQ(e().view().layout.removedPeers.get().at(kPeer), *c.tombstoneAfter) << c.name;
    }
    // Only the first log line is compared.
    EXPECT_EQ(log().front(), c.line) << c.name;
  }
}

TEST_F(LayoutSync, AnAnnouncementIsFiledUnderTheIdItNamesButNeverUnderThisMachines) {
  // kPeer announces kOther's rectangle. It is filed under kOther, and the sender gets no entry of
  // its own from it.
  receive(kPeer, topologySync(kOther, 1, 2, 3, 4, true, "attic"));
  EXPECT_EQ(e().view().layout.peerTopology.get().at(kOther), (TopologyEntry{1, 2, 3, 4, "attic"}));
  EXPECT_FALSE(e().view().layout.peerTopology.get().contains(kPeer));

  self().console.clear();
  // An announcement naming this machine's id is refused outright.
  receive(kPeer, topologySync(kSelf, 1, 2, 3, 4, true, "self"));
  EXPECT_FALSE(e().view().layout.peerTopology.get().contains(kSelf));
  EXPECT_EQ(log(), Lines{"TOPOLOGY_SYNC from studio names this machine \u2014 ignoring."});
}

TEST_F(LayoutSync, CanvasPositionPlacesThisMachineOnlyWithoutAVersionedLayout) {
  // At version 0 with no open editor, the position is taken. This machine then announces itself to
  // both peers, hence two messages.
  receive(kPeer, "CANVAS_POSITION -1920 40");
  EXPECT_EQ(e().view().layout.myCanvasX.get(), -1920);
  EXPECT_EQ(e().view().layout.myCanvasY.get(), 40);
  EXPECT_TRUE(e().view().layout.topologyConfigured.get());
  EXPECT_TRUE(
      logged("CANVAS_POSITION from studio: x=-1920 y=40 \u2014 updating own position and "
             "re-broadcasting."));
  auto out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].starts_with("PEER-1111 TOPOLOGY_SYNC "));

  testPeer(e()).layout().published.layoutSheetOpen.set(true);
  // With the editor open, x still moves to 5 but nothing goes out.
  receive(kPeer, "CANVAS_POSITION 5 6");
  EXPECT_EQ(e().view().layout.myCanvasX.get(), 5);
  EXPECT_TRUE(sent().empty()) << "the open editor holds the announcement back";

  // Once the version is 1, CANVAS_POSITION is refused and x stays 5.
  testPeer(e()).layout().published.layoutVersion.set(1);
  self().console.clear();
  receive(kPeer, "CANVAS_POSITION 7 8");
  EXPECT_EQ(e().view().layout.myCanvasX.get(), 5);
  EXPECT_EQ(log(), Lines{"CANVAS_POSITION from studio ignored \u2014 versioned layout v=1 is "
                         "authoritative."});
}

TEST_F(LayoutSync, AnUnplacedMachineInfersItsPlaceFromTheNeighbourOnAnAssignedEdge) {
  struct Case {
    SelectedEdge edge;
    CanvasPoint own;
  } cases[] = {
      {SelectedEdge::left, {100 + 1440, 200}},
      {SelectedEdge::right, {100 - 1920, 200}},
      {SelectedEdge::top, {100, 200 + 900}},
      {SelectedEdge::bottom, {100, 200 - 1080}},
  };
  // kPeer sits at (100,200) with size 1440 × 900, and this machine is 1920 × 1080. On the left
  // edge, own x = 100 + 1440 = 1540. On the right, own x = 100 − 1920 = −1820. Top gives y = 200 +
  // 900 = 1100, and bottom gives y = 200 − 1080 = −880.
  for (const auto& c : cases) {
    // The flag is reset and sent() drained for each case, so inference runs again and the count of
    // 2 covers this case only.
    testPeer(e()).layout().published.topologyConfigured.set(false);
    testPeer(e()).layout().published.edgePeerMap.set({{c.edge, kPeer}});
    self().console.clear();
    sent();
    receive(kPeer, topologySync(kPeer, 100, 200, 1440, 900, true));
    EXPECT_EQ((CanvasPoint{e().view().layout.myCanvasX.get(), e().view().layout.myCanvasY.get()}),
              c.own)
        << rawValue(c.edge);
    EXPECT_TRUE(e().view().layout.topologyConfigured.get());
    EXPECT_TRUE(logged("Inferred own canvas position x=" + std::to_string(c.own.x) +
                       " y=" + std::to_string(c.own.y) + " from studio on " +
                       std::string(rawValue(c.edge)) + " edge"));
    EXPECT_EQ(sent().size(), 2u) << "its own announcement, to both peers";
  }

  // Once placed, or under a versioned layout, nothing is inferred.
  testPeer(e()).layout().published.myCanvasX.set(0);
  receive(kPeer, topologySync(kPeer, 5000, 0, 1440, 900, true));
  EXPECT_EQ(e().view().layout.myCanvasX.get(), 0);
  testPeer(e()).layout().published.topologyConfigured.set(false);
  testPeer(e()).layout().published.layoutVersion.set(1);
  receive(kPeer, topologySync(kPeer, 5000, 0, 1440, 900, true));
  EXPECT_EQ(e().view().layout.myCanvasX.get(), 0);
}

TEST_F(LayoutSync, LegacyEdgePlacementAssignsTheOppositeEdgeAndInfersBothPlaces) {
  // kPeer reports placing this machine on its Right, so this machine assigns kPeer to its own
  // Left. The offset y is −(0.25 × 1080) = −270. With no size report the entry is 1 × 1 at x = −1,
  // touching x = 0, at y = 270. Inference then puts this machine at (−1 + 1, 270) = (0, 270).
  receive(kPeer, "PEER_LAYOUT Right 0.0 0.25");
  EXPECT_EQ(e().view().layout.edgePeerMap.get(),
            (std::map<SelectedEdge, std::string>{{SelectedEdge::left, kPeer}}));
  EXPECT_EQ(e().view().layout.peerOffsets.get().at(kPeer), (Point{0, -270}));
  // No reported size: a 1 × 1 entry left of this machine, a quarter of the way down.
  EXPECT_EQ(e().view().layout.peerTopology.get().at(kPeer),
            (TopologyEntry{-1, 270, 1, 1, "studio"}));
  EXPECT_EQ(e().view().layout.myCanvasX.get(), 0);
  EXPECT_EQ(e().view().layout.myCanvasY.get(), 270);
  EXPECT_TRUE(e().view().layout.topologyConfigured.get());
  EXPECT_EQ(log(), (Lines{"PEER_LAYOUT from studio: placed on Right \u2192 assigned to Left",
                          "PEER_LAYOUT topology inferred (no TOPOLOGY_SYNC yet): studio "
                          "canvas=(-1,270)",
                          "Inferred own canvas position x=0 y=270 from studio on Left edge",
                          "TOPOLOGY_SYNC sent: x=0 y=270 w=1920 h=1080"}));

  // With a reported size, and an earlier assignment of the same peer replaced.
  receive(kOther, "DISPLAY_INFO 1440 900");
  testPeer(e()).layout().published.edgePeerMap.set(
      {{SelectedEdge::left, kPeer}, {SelectedEdge::top, kOther}});
  // Top maps to Bottom and replaces kOther's earlier Top assignment. Offset x is −(0.5 ×
  // 1920)/1440 ≈ −0.667. The entry sits below this machine at y = 270 + 1080 = 1350.
  receive(kOther, "PEER_LAYOUT Top 0.5 0.0");
  EXPECT_EQ(e().view().layout.edgePeerMap.get(),
            (std::map<SelectedEdge, std::string>{{SelectedEdge::bottom, kOther},
                                                 {SelectedEdge::left, kPeer}}));
  EXPECT_EQ(e().view().layout.peerOffsets.get().at(kOther), (Point{-(0.5 * 1920) / 1440, 0}));
  EXPECT_EQ(e().view().layout.peerTopology.get().at(kOther),
            (TopologyEntry{0, 270 + 1080, 1440, 900, "attic"}));

  // Unknown edge words and offsets too large to use change nothing, silently.
  self().console.clear();
  const auto before = e().view().layout.edgePeerMap.get();
  // "Sideways" is no edge name and 1e308 offsets are rejected. Neither changes the edge map or
  // adds a log line.
  receive(kOther, "PEER_LAYOUT Sideways 0.0 0.0");
  receive(kOther, "PEER_LAYOUT Left 1e308 1e308");
  EXPECT_EQ(e().view().layout.edgePeerMap.get(), before);
  EXPECT_TRUE(log().empty());
}

TEST_F(LayoutSync, ALayoutVersionAtTheTopOfTheRangeDoesNotOverflow) {
  // The largest int64 version is accepted as newer than 0.
  receive(kPeer, "LAYOUT_SNAPSHOT 9223372036854775807 PEER-1111 {}");
  EXPECT_EQ(e().view().layout.layoutVersion.get(), INT64_MAX);
  e().applyTopology({{kSelf, {0, 0}}});
  // A save broadcast at the top of the range leaves the version at INT64_MAX instead of wrapping,
  // yet still makes this machine the origin.
  e().broadcastTopology();
  EXPECT_EQ(e().view().layout.layoutVersion.get(), INT64_MAX);
  EXPECT_EQ(e().view().layout.layoutOrigin.get(), kSelf);
}

TEST_F(LayoutSync, AnnouncementsOfInventedMachinesCannotGrowTheLayoutWithoutBound) {
  // Sends 300 invented ids. Creation stops at DosGuard::maxAnnouncedMachines, which the log
  // reports as 256.
  for (int i = 0; i < 300; ++i)
    receive(kPeer, topologySync("MADE-UP-" + std::to_string(i), i, 0, 10, 10, true));
  EXPECT_EQ(e().view().layout.peerTopology.get().size(), DosGuard::maxAnnouncedMachines);
  EXPECT_TRUE(
      logged("TOPOLOGY_SYNC from studio: the layout already places 256 machines \u2014 "
             "entry not created."));
  // Machines already placed are still kept up to date.
  receive(kPeer, topologySync("MADE-UP-0", 0, 0, 1440, 900, true));
  EXPECT_EQ(e().view().layout.peerTopology.get().at("MADE-UP-0").w, 1440);
}

TEST_F(LayoutSync, DeeplyNestedOrHugeSnapshotsAreRefusedWithoutHarm) {
  // 100000 levels of nesting, either as the whole machines value or as one member's value.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepObject =
      "{\"X\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const auto& machines : {deep, deepObject}) {
    self().console.clear();
    receive(kPeer, "LAYOUT_SNAPSHOT 9 PEER-1111 " + machines);
    EXPECT_EQ(log(), Lines{"LAYOUT_SNAPSHOT unparseable JSON \u2014 ignoring."});
  }
  // Deep nesting inside a member that is an object decodes as nothing and is skipped.
  receive(kPeer, "LAYOUT_SNAPSHOT 9 PEER-1111 {\"X\":{\"x\":" + std::string(100000, '[') +
                     std::string(100000, ']') + "}}");
  EXPECT_EQ(e().view().layout.layoutVersion.get(), 9);
  EXPECT_FALSE(e().view().layout.peerTopology.get().contains("X"));
}

// ---- Identity clean-ups

TEST_F(LayoutSync, GhostsOfThisHostAreDroppedAtStartWithOneVersionBump) {
  auto& m = self();
  // OLD-ONE-1 and OLD-TWO-2 match by their recorded host names and OLD-THREE-3 by its topology
  // host name "SELF.local". All equal "Self.Local." apart from case and a trailing dot, so all
  // three count as ghosts. kPeer shares the name but is connected, so it stays.
  m.system.host = "Self.Local.";
  testPeer(e()).connections().peerHostnames["OLD-ONE-1"] = "self.local";
  testPeer(e()).connections().peerHostnames["OLD-TWO-2"] = "SELF.LOCAL";
  testPeer(e()).connections().peerHostnames[kPeer] = "self.local";  // connected: not a ghost
  setTopology({{"OLD-ONE-1", {0, 0, 1, 1, "self.local."}},
               {"OLD-TWO-2", {1, 1, 1, 1, "x"}},
               {"OLD-THREE-3", {2, 2, 1, 1, "SELF.local"}},
               {kOther, {1920, 0, 1920, 1080, "attic"}}});
  testPeer(e()).layout().published.edgePeerMap.set(
      {{SelectedEdge::left, "OLD-ONE-1"}, {SelectedEdge::right, kOther}});
  testPeer(e()).layout().published.peerOffsets.set({{"OLD-ONE-1", {1, 1}}});
  testPeer(e()).geometry().published.peerDisplaySizes.set({{"OLD-TWO-2", {1, 1}}});
  testPeer(e()).geometry().published.peerScreenLayouts.set({{"OLD-THREE-3", {{0, 0, 1, 1}}}});
  testPeer(e()).connections().peerPlatforms["OLD-ONE-1"] = "mac";
  testPeer(e()).layout().published.layoutVersion.set(4);
  testPeer(e()).layout().published.layoutOrigin.set(kOther);
  m.settings.set(K::securityChoiceResolved, true);
  m.console.clear();
  sent();

  // start runs the ghost clean-up against the seeded state.
  e().start();

  // Every trace of the three ghost ids is gone from topology, edges, offsets, sizes, screen
  // layouts and platforms. The version rises 4 → 5 once, not once per ghost, and origin becomes
  // this machine.
  EXPECT_EQ(e().view().layout.peerTopology.get(),
            (TopologyMap{{kOther, {1920, 0, 1920, 1080, "attic"}}}));
  EXPECT_EQ(e().view().layout.edgePeerMap.get(),
            (std::map<SelectedEdge, std::string>{{SelectedEdge::right, kOther}}));
  EXPECT_TRUE(e().view().layout.peerOffsets.get().empty());
  EXPECT_TRUE(e().view().geometry.peerDisplaySizes.get().empty());
  EXPECT_TRUE(e().view().geometry.peerScreenLayouts.get().empty());
  EXPECT_TRUE(testPeer(e()).connections().peerPlatforms.empty());
  EXPECT_EQ(e().view().layout.layoutVersion.get(), 5);
  EXPECT_EQ(e().view().layout.layoutOrigin.get(), kSelf);

  std::size_t migrations = 0;
  for (const auto& line : m.console.messages())
    if (line.starts_with("UUID migration: ")) ++migrations;
  // One migration line per ghost, each mapping the old id to SELF-0000.
  EXPECT_EQ(migrations, 3u);
  EXPECT_TRUE(
      m.console.hasMessage("UUID migration: OLD-ONE- \u2192 SELF-000 for host Self.Local. (#98)"));
  EXPECT_TRUE(m.console.hasMessage(
      "Ghost topology pruned \u2014 layout bumped to v5 and re-broadcast (#98)."));
  std::size_t snapshots = 0;
  // Counts the v=5 snapshots, which should be one broadcast reaching both connections.
  for (const auto& s : sent())
    if (s.find(" LAYOUT_SNAPSHOT 5 ") != std::string::npos) ++snapshots;
  EXPECT_EQ(snapshots, 2u) << "one broadcast, to each of the two connections";
}

TEST_F(LayoutSync, AGhostOfAPeerHandsItsValuesToTheNewId) {
  // Unlinking first makes kOther's id no longer live, which is what lets it be handled as a ghost
  // below.
  unlink(kOther);  // kOther's old id is no longer live
  testPeer(e()).connections().peerHostnames[kOther] = "attic";
  setTopology({{kOther, {-1920, 0, 1920, 1080, "attic"}}});
  testPeer(e()).layout().published.edgePeerMap.set({{SelectedEdge::left, kOther}});
  testPeer(e()).layout().published.peerOffsets.set({{kOther, {5, 5}}});
  testPeer(e()).geometry().published.peerDisplaySizes.set(
      {{kOther, {1920, 1080}}, {"NEW-ID-9", {2560, 1440}}});
  testPeer(e()).geometry().published.peerScreenLayouts.set({{kOther, {{0, 0, 1920, 1080}}}});
  testPeer(e()).connections().peerPlatforms[kOther] = "windows";
  testPeer(e()).layout().published.layoutVersion.set(2);
  sent();

  // "Attic." matches kOther's recorded "attic", so kOther's values move to NEW-ID-9 with the new
  // host name.
  testPeer(e()).migrateGhostPeerEntries("NEW-ID-9", "Attic.");

  EXPECT_EQ(e().view().layout.peerTopology.get(),
            (TopologyMap{{"NEW-ID-9", {-1920, 0, 1920, 1080, "Attic."}}}));
  EXPECT_EQ(e().view().layout.edgePeerMap.get(),
            (std::map<SelectedEdge, std::string>{{SelectedEdge::left, "NEW-ID-9"}}));
  EXPECT_EQ(e().view().layout.peerOffsets.get(),
            (std::map<std::string, Point>{{"NEW-ID-9", {5, 5}}}));
  // The ghost's 1920 × 1080 report is dropped in favour of NEW-ID-9's own 2560 × 1440.
  EXPECT_EQ(e().view().geometry.peerDisplaySizes.get(),
            (std::map<std::string, Size>{{"NEW-ID-9", {2560, 1440}}}))
      << "the new id's own report wins";
  EXPECT_EQ(e().view().geometry.peerScreenLayouts.get().size(), 1u);
  EXPECT_EQ(testPeer(e()).connections().peerPlatforms,
            (std::map<std::string, std::string>{{"NEW-ID-9", "windows"}}));
  // The version rises 2 → 3 with this machine as origin. Only kPeer is still connected, so one
  // message goes out.
  EXPECT_EQ(e().view().layout.layoutVersion.get(), 3);
  EXPECT_EQ(e().view().layout.layoutOrigin.get(), kSelf);
  auto out = sent();
  ASSERT_EQ(out.size(), 1u) << "one broadcast over the one connection left";
  EXPECT_EQ(machinesOf(out[0])["NEW-ID-9"]["hostname"], "Attic.");
}

TEST_F(LayoutSync, AGhostsEntryDoesNotReviveATombstonedNewId) {
  unlink(kOther);
  setTopology({{kOther, {-1920, 0, 1920, 1080, "attic"}}});
  testPeer(e()).layout().published.removedPeers.set({{"NEW-ID-9", {0, 0, 1, 1, "attic"}}});
  // NEW-ID-9 is tombstoned, so the ghost's placed entry is dropped rather than moved to it.
  testPeer(e()).migrateGhostPeerEntries("NEW-ID-9", "attic");
  EXPECT_TRUE(e().view().layout.peerTopology.get().empty());
  EXPECT_EQ(e().view().layout.layoutVersion.get(), 0) << "an unversioned layout is not bumped";
  EXPECT_TRUE(sent().empty());
}

TEST(LayoutConstruction, DropsTombstonesOfPlacedPeersButNeverItsOwn) {
  sim::Mesh mesh;
  // prepare fills the settings store before the engine is built, so construction sees this stored
  // state.
  mesh.add({.id = kSelf, .host = "self", .address = "10.0.0.1", .prepare = [](sim::SimMachine& m) {
              m.settings.set(K::peerTopology,
                             SettingsCodec::encodeTopology({{kPeer, {0, 0, 1, 1, "a"}},
                                                            {kOther, {0, 0, 1, 1, "b"}},
                                                            {kSelf, {0, 0, 1, 1, "c"}}}));
              m.settings.set(K::removedPeers,
                             SettingsCodec::encodeTopology({{kPeer, {0, 0, 1, 1, "a"}},
                                                            {kOther, {0, 0, 1, 1, "b"}},
                                                            {kSelf, {0, 0, 1, 1, "c"}},
                                                            {"GONE-3", {0, 0, 1, 1, "d"}}}));
              m.settings.set(K::peerHostnames,
                             SettingsValue::Dictionary{{kOther, std::string("attic")}});
            }});
  auto& e = mesh.engine(kSelf);
  // Tombstones for kPeer and kOther contradict their placed entries and are dropped at
  // construction. This machine's own tombstone stays despite its placed entry, and GONE-3, not
  // placed, also stays. The result is written back to the store.
  EXPECT_EQ(e.view().layout.removedPeers.get(),
            (TopologyMap{{kSelf, {0, 0, 1, 1, "c"}}, {"GONE-3", {0, 0, 1, 1, "d"}}}));
  EXPECT_EQ(SettingsCodec::decodeTopology(mesh.machine(kSelf).settings.value(K::removedPeers)),
            e.view().layout.removedPeers.get());
  // Dropped entries are named by their recorded host name when one exists ("attic"), else by short
  // id.
  EXPECT_TRUE(mesh.machine(kSelf).console.hasMessage(
      "Dropped stale tombstones contradicting placed topology entries (#187): PEER-111, attic."));
}

TEST(LayoutConstruction, LeavesAnUnreadableTombstoneStoreAlone) {
  sim::Mesh mesh;
  // Two bytes that do not decode as a topology.
  const Bytes garbage{'{', 'x'};
  mesh.add({.id = kSelf, .host = "self", .address = "10.0.0.1", .prepare = [&](sim::SimMachine& m) {
              m.settings.set(K::removedPeers, garbage);
            }});
  auto& e = mesh.engine(kSelf);
  // Nothing is loaded from the unreadable store, and its bytes are not overwritten.
  EXPECT_TRUE(e.view().layout.removedPeers.get().empty());
  EXPECT_EQ(mesh.machine(kSelf).settings.bytes(K::removedPeers), garbage);
}

}  // namespace
}  // namespace lumivane
