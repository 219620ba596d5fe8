/*
 * Checks what ShareManager reads from and writes back to its settings store when a simulated
 * machine builds it. A store without an identifier gets a fresh device identifier, which becomes
 * the only key written. Such a store also has its identity-tied layout keys cleared. With an
 * identifier present, stored values are decoded; values of the wrong type or that cannot be
 * decoded fall back to defaults and are left in the store unchanged. Later assignments, through
 * setters or through published properties, write each key in its stored form, and observers are
 * told of every assignment.
 */
#include <gtest/gtest.h>

#include <regex>

#include "engine/BuildInfo.hpp"
#include "engine/SettingsCodec.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

using sim::SimEventLoop;
using sim::SimMachine;

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

class SettingsLoadTest : public ::testing::Test {
 protected:
  SimEventLoop loop;
  SimMachine machine{loop};
  // A reference into the machine, so values set here are exactly what machine.build() reads.
  sim::MemorySettingsStore& store = machine.settings;
};

TEST_F(SettingsLoadTest, CleanStoreGivesNewIdentifierAndDefaults) {
  ShareManager& e = machine.build();
  // The identifier must be 36 characters of uppercase hex digits and dashes, the length and
  // alphabet of a UUID string.
  EXPECT_TRUE(std::regex_match(e.deviceId(), std::regex("^[0-9A-F-]{36}$"))) << e.deviceId();
  EXPECT_EQ(store.text("deviceId"), e.deviceId());
  EXPECT_TRUE(e.view().handoff.dimDisplayEnabled());
  EXPECT_TRUE(e.view().clipboard.clipboardSyncEnabled());
  EXPECT_DOUBLE_EQ(e.view().handoff.dimDisplayLevel(), 0.3);
  EXPECT_EQ(e.view().layout.selectedEdge(), SelectedEdge::right);
  EXPECT_EQ(e.view().reclaim.recallHotkey(),
            (RecallHotkey{40, ModifierFlag::control | ModifierFlag::option}));
  EXPECT_EQ(e.view().lifecycle.connectionStatus(), "Disconnected");
  EXPECT_TRUE(e.view().capture.accessibilityGranted());
  EXPECT_FALSE(e.view().lifecycle.isRunning());
  EXPECT_FALSE(e.view().passphrase.pskEnabled());
  EXPECT_EQ(e.view().layout.layoutVersion(), 0);
  EXPECT_EQ(e.view().identity.version(), BuildInfo::version());
  EXPECT_EQ(e.localHostname(), "sim-host");
  // Only bounds are checked for these values: the tag is at least 1 and the first injected event
  // number lies between 1000 and 1000000 inclusive.
  EXPECT_GE(testPeer(e).identity().SHARE_TAG, 1);
  EXPECT_GE(testPeer(e).injection().injectedEventNumber.next, 1000);
  EXPECT_LE(testPeer(e).injection().injectedEventNumber.next, 1000000);
  // Loading writes nothing back but the new identifier.
  EXPECT_EQ(store.keys(), std::vector<std::string>{"deviceId"});
}

TEST_F(SettingsLoadTest, IdentifiersDifferBetweenStoresAndPersistAcrossLaunches) {
  // A machine with a different seed sharing the same loop must end up with a different identifier
  // than the default machine.
  SimMachine other(loop, /*seed=*/99);
  const std::string first = machine.build().deviceId();
  EXPECT_NE(other.build().deviceId(), first);
  // Resetting the engine discards the built ShareManager but keeps machine.settings, so rebuilding
  // acts as a relaunch and reads the stored identifier back instead of making one.
  machine.engine.reset();
  EXPECT_EQ(machine.build().deviceId(), first);
}

// With no deviceId stored, building generates one and removes every key listed below, both from
// the store and from the engine's loaded state.
TEST_F(SettingsLoadTest, NewIdentifierClearsTheSevenLayoutKeys) {
  const char* layoutKeys[] = {"peerDisplaySizes",  "peerScreenLayouts", "peerOffsets",
                              "edgePeerMap",       "peerHostnames",     "peerTopology",
                              "topologyConfigured"};
  store.set("peerDisplaySizes",
            SettingsValue::Dictionary{{"P", SettingsValue::Dictionary{{"w", 1.0}, {"h", 2.0}}}});
  store.set("peerScreenLayouts", SettingsValue::Dictionary{{"P", SettingsValue::Array{}}});
  store.set("peerOffsets",
            SettingsValue::Dictionary{{"P", SettingsValue::Dictionary{{"x", 1.0}, {"y", 2.0}}}});
  store.set("edgePeerMap", SettingsValue::Dictionary{{"Left", "P"}});
  store.set("peerHostnames", SettingsValue::Dictionary{{"P", "pear"}});
  store.set("peerTopology", bytesOf(R"({"P":{"x":1,"y":2,"w":3,"h":4,"hostname":"pear"}})"));
  store.set("topologyConfigured", true);
  store.set("myCanvasX", 77);  // not tied to the identity: kept

  ShareManager& e = machine.build();
  for (const char* key : layoutKeys)
    EXPECT_FALSE(store.contains(key)) << key;
  EXPECT_TRUE(e.view().geometry.peerDisplaySizes().empty());
  EXPECT_TRUE(e.view().geometry.peerScreenLayouts().empty());
  EXPECT_TRUE(e.view().layout.peerOffsets().empty());
  EXPECT_TRUE(e.view().layout.edgePeerMap().empty());
  EXPECT_TRUE(testPeer(e).connections().peerHostnames.empty());
  EXPECT_TRUE(e.view().layout.peerTopology().empty());
  EXPECT_FALSE(e.view().layout.topologyConfigured());
  EXPECT_EQ(e.view().layout.myCanvasX(), 77);
}

TEST_F(SettingsLoadTest, StoredValuesLoadWithAnExistingIdentifier) {
  // Because an identifier is already stored, the layout keys are not cleared and their decoded
  // values must appear.
  store.set("deviceId", "11111111-2222-3333-4444-555555555555");
  store.set("dimDisplayEnabled", false);
  store.set("dimDisplayLevel", 0.55);
  store.set("remoteDisplayW", 2560);
  store.set("layoutOrigin", "ORIGIN");
  store.set("allowedNetworkInterfaces", SettingsValue::Array{"eth0", "wlan0"});
  store.set("selectedEdge", "Top");
  store.set("recallHotkey", "ctrl+shift+escape");
  store.set("peerHostnames", SettingsValue::Dictionary{{"P", "pear"}});
  store.set("peerFingerprints", SettingsValue::Dictionary{{"P", std::string(64, 'a')}});
  // "Diagonal" names no edge, so only the Left entry survives decoding.
  store.set("edgePeerMap", SettingsValue::Dictionary{{"Left", "P"}, {"Diagonal", "Q"}});
  // Peer Q's offset lacks a y value and is dropped entirely rather than defaulted, leaving only P.
  store.set("peerOffsets",
            SettingsValue::Dictionary{{"P", SettingsValue::Dictionary{{"x", 1.5}, {"y", -2.0}}},
                                      {"Q", SettingsValue::Dictionary{{"x", 3.0}}}});
  // The rect without w and h is dropped while the full one is kept. The entries under
  // "incoming-1A2B", here and in peerDisplaySizes, are absent after loading, even the well-formed
  // size.
  store.set("peerScreenLayouts",
            SettingsValue::Dictionary{
                {"P", SettingsValue::Array{SettingsValue::Dictionary{
                                               {"x", 0.0}, {"y", 0.0}, {"w", 10.0}, {"h", 20.0}},
                                           SettingsValue::Dictionary{{"x", 0.0}}}},
                {"incoming-1A2B", SettingsValue::Array{}}});
  store.set("peerDisplaySizes",
            SettingsValue::Dictionary{
                {"P", SettingsValue::Dictionary{{"w", 1920.0}, {"h", 1080.0}}},
                {"incoming-1A2B", SettingsValue::Dictionary{{"w", 1.0}, {"h", 1.0}}}});
  store.set("peerTopology", bytesOf(R"({"P":{"x":1,"y":2,"w":3,"h":4,"hostname":"pear"}})"));
  // A stored true sets both the launch-time snapshot and the live sharing flag.
  store.set("sharingActive", true);

  ShareManager& e = machine.build();
  EXPECT_EQ(e.deviceId(), "11111111-2222-3333-4444-555555555555");
  EXPECT_FALSE(e.view().handoff.dimDisplayEnabled());
  EXPECT_DOUBLE_EQ(e.view().handoff.dimDisplayLevel(), 0.55);
  EXPECT_EQ(e.view().geometry.remoteDisplayW(), 2560);
  EXPECT_EQ(e.view().layout.layoutOrigin(), "ORIGIN");
  EXPECT_EQ(e.view().discovery.allowedNetworkInterfaces(),
            (std::set<std::string>{"eth0", "wlan0"}));
  EXPECT_EQ(e.view().layout.selectedEdge(), SelectedEdge::top);
  EXPECT_EQ(e.view().reclaim.recallHotkey(),
            (RecallHotkey{53, ModifierFlag::control | ModifierFlag::shift}));
  EXPECT_EQ(testPeer(e).connections().peerHostnames.at("P"), "pear");
  EXPECT_EQ(testPeer(e).trust().peerFingerprints.at("P"), std::string(64, 'a'));
  EXPECT_EQ(e.view().layout.edgePeerMap(),
            (std::map<SelectedEdge, std::string>{{SelectedEdge::left, "P"}}));
  EXPECT_EQ(e.view().layout.peerOffsets(), (std::map<std::string, Point>{{"P", {1.5, -2.0}}}));
  EXPECT_EQ(e.view().geometry.peerScreenLayouts().size(), 1u);
  EXPECT_EQ(e.view().geometry.peerScreenLayouts().at("P"), (std::vector<Rect>{{0, 0, 10, 20}}));
  EXPECT_EQ(e.view().geometry.peerDisplaySizes(),
            (std::map<std::string, Size>{{"P", {1920, 1080}}}));
  EXPECT_EQ(e.view().layout.peerTopology().at("P"), (TopologyEntry{1, 2, 3, 4, "pear"}));
  EXPECT_TRUE(testPeer(e).lifecycle().sharingActiveAtLaunch);
  EXPECT_TRUE(testPeer(e).lifecycle().sharingActive);
}

// Every value below has the wrong type or an undecodable form, and each falls back to its default.
// writeCountForTest proves loading writes nothing, so the bad values remain stored as they were.
TEST_F(SettingsLoadTest, WronglyTypedAndUndecodableValuesGiveDefaultsAndStayStored) {
  store.set("deviceId", "ID");
  store.set("dimDisplayEnabled", "yes");
  store.set("dimDisplayLevel", "high");
  // The integer 0 is not accepted as a boolean, so the default true is used rather than false.
  store.set("clipboardSyncEnabled", 0);
  // 12.5 is not accepted as an integer width, so remoteDisplayW keeps its default 0.
  store.set("remoteDisplayW", 12.5);
  store.set("layoutVersion", "7");
  store.set("selectedEdge", "Diagonal");
  store.set("recallHotkey", "shift+cmd+escape");
  // One non-text element rejects the whole array rather than being filtered out, so the set loads
  // empty.
  store.set("allowedNetworkInterfaces", SettingsValue::Array{"eth0", 5});
  store.set("peerTopology", bytesOf("{not json"));
  store.set("removedPeers", "a text, not data");
  store.set("edgePeerMap", "Left");
  const std::size_t writesBefore = store.writeCountForTest();

  ShareManager& e = machine.build();
  EXPECT_TRUE(e.view().handoff.dimDisplayEnabled());
  EXPECT_DOUBLE_EQ(e.view().handoff.dimDisplayLevel(), 0.3);
  EXPECT_TRUE(e.view().clipboard.clipboardSyncEnabled());
  EXPECT_EQ(e.view().geometry.remoteDisplayW(), 0);
  EXPECT_EQ(e.view().layout.layoutVersion(), 0);
  EXPECT_EQ(e.view().layout.selectedEdge(), SelectedEdge::right);
  EXPECT_EQ(e.view().reclaim.recallHotkey(), RecallHotkey::defaultHotkey());
  EXPECT_TRUE(e.view().discovery.allowedNetworkInterfaces().empty());
  EXPECT_TRUE(e.view().layout.peerTopology().empty());
  EXPECT_TRUE(e.view().layout.removedPeers().empty());
  EXPECT_TRUE(e.view().layout.edgePeerMap().empty());

  EXPECT_EQ(store.writeCountForTest(), writesBefore);
  EXPECT_EQ(store.bytes("peerTopology"), bytesOf("{not json"));
  EXPECT_EQ(store.text("recallHotkey"), "shift+cmd+escape");
}

// Each change made after building must land in the store immediately, in the same form the loader
// reads back.
TEST_F(SettingsLoadTest, AssignmentsPersistTheirKeysInStoredForm) {
  ShareManager& e = machine.build();
  // Setting a published property directly persists its key too, not only the public setters.
  testPeer(e).handoff().published.dimDisplayLevel.set(0.75);
  e.setSelectedEdge(SelectedEdge::bottom);
  e.setRecallHotkey(RecallHotkey{122, ModifierFlag::command});
  e.setAllowedNetworkInterfaces({"wlan0", "eth0"});
  e.setEdgePeerMap({{SelectedEdge::top, "T"}});
  testPeer(e).layout().published.peerOffsets.set({{"P", {4, 5}}});
  testPeer(e).layout().published.peerTopology.set({{"P", {1, 2, 3, 4, "pear"}}});
  testPeer(e).layout().published.layoutVersion.set(9);

  EXPECT_EQ(store.realValue("dimDisplayLevel", 0), 0.75);
  EXPECT_EQ(store.text("selectedEdge"), "Bottom");
  // The hotkey is stored as readable text, here "cmd+f1", not as a raw key number and flags.
  EXPECT_EQ(store.text("recallHotkey"), "cmd+f1");
  // The set is written in std::set order, so {"wlan0", "eth0"} is stored as ["eth0", "wlan0"].
  EXPECT_EQ(store.array("allowedNetworkInterfaces"), (SettingsValue::Array{"eth0", "wlan0"}));
  EXPECT_EQ(store.dictionary("edgePeerMap"), (SettingsValue::Dictionary{{"Top", "T"}}));
  EXPECT_EQ(store.dictionary("peerOffsets"),
            (SettingsValue::Dictionary{{"P", SettingsValue::Dictionary{{"x", 4.0}, {"y", 5.0}}}}));
  // Topology is stored as encoded bytes, so it is checked by decoding it and comparing with the
  // engine's value rather than byte for byte.
  EXPECT_EQ(SettingsCodec::decodeTopology(store.value("peerTopology")),
            e.view().layout.peerTopology());
  EXPECT_EQ(store.intValue("layoutVersion", 0), 9);

  // The empty set is written as an empty list: every interface allowed.
  e.setAllowedNetworkInterfaces({});
  EXPECT_EQ(store.array("allowedNetworkInterfaces"), SettingsValue::Array{});
}

// Published properties notify on every set, even when the value does not change; resetting the
// subscription handle stops further notifications.
TEST_F(SettingsLoadTest, ObserversSeeEveryAssignmentEvenOfTheSameValue) {
  ShareManager& e = machine.build();
  int notified = 0;
  auto subscription = e.view().lifecycle.isRunning.observe([&] { ++notified; });
  testPeer(e).lifecycle().published.isRunning.set(true);
  testPeer(e).lifecycle().published.isRunning.set(true);
  EXPECT_EQ(notified, 2);
  subscription.reset();
  testPeer(e).lifecycle().published.isRunning.set(false);
  EXPECT_EQ(notified, 2);
}

}  // namespace
}  // namespace lumivane
