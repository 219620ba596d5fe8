/*
 * Tests how EngineBridge turns engine property changes into Qt signals. Menu-related changes are
 * coalesced and delivered once after the event loop runs. Settings properties each have their own
 * signal, and they arrive at once, in the order of the changes. The bridge stops receiving when it
 * is destroyed.
 */
#include "ui/EngineBridge.hpp"

#include <gmock/gmock.h>

#include "ui/UiFixture.hpp"

namespace lumivane::ui::test {
namespace {

using EngineBridgeTest = UiFixture;

TEST_F(EngineBridgeTest, ManyChangesInOneTurnGiveTheMenuOneSignalAfterTheOperation) {
  // Draining the fixture's start-up signals first means the count starts at zero.
  settle();
  int menuSignals = 0;
  bool runningWhenSignalled = false;
  QObject::connect(bridge.get(), &EngineBridge::menuStateChanged, [&] {
    ++menuSignals;
    // Recording the state inside the handler shows that the engine had finished starting when the
    // signal came.
    runningWhenSignalled = bridge->menuState().isRunning;
  });
  engine().start();  // publishes several menu properties
  EXPECT_EQ(menuSignals, 0) << "not from inside the engine's operation";
  settle();
  // Several menu properties published in one turn give a single signal.
  EXPECT_EQ(menuSignals, 1);
  EXPECT_TRUE(runningWhenSignalled);

  loginItems.current = StartupPolicy::LoginItemState::enabled;
  // refresh(true) reads the login item without the throttle, so the change is seen at once.
  login->refresh(true);
  settle();
  EXPECT_EQ(menuSignals, 2) << "the login item is part of the menu";
}

TEST_F(EngineBridgeTest, SettingsPropertiesArriveAsTheirOwnSignals) {
  std::vector<std::string> seen;
  // Each handler copies its label but shares seen, so the order of arrival is recorded.
  auto note = [&](const char* what) { return [&seen, what] { seen.push_back(what); }; };
  QObject::connect(bridge.get(), &EngineBridge::pskEnabledChanged, note("psk"));
  QObject::connect(bridge.get(), &EngineBridge::recallHotkeyChanged, note("hotkey"));
  QObject::connect(bridge.get(), &EngineBridge::dimDisplayChanged, note("dim"));
  QObject::connect(bridge.get(), &EngineBridge::clipboardSyncChanged, note("clipboard"));
  QObject::connect(bridge.get(), &EngineBridge::allowedNetworkInterfacesChanged,
                   note("interfaces"));
  QObject::connect(bridge.get(), &EngineBridge::debugModeChanged, note("debug"));
  QObject::connect(bridge.get(), &EngineBridge::showLayoutEditorRequestChanged, note("request"));
  QObject::connect(bridge.get(), &EngineBridge::hasUnassignedPeersChanged, note("unassigned"));

  engine().setPskEnabled(true);
  engine().setRecallHotkey(*RecallHotkey::parse("ctrl+f12"));
  engine().setClipboardSyncEnabled(false);
  engine().setAllowedNetworkInterfaces({"eth0"});
  engine().setDebugMode(true);
  engine().setShowLayoutEditorRequest(true);
  ShareManagerTestPeer(engine()).connections().published.connectedPeerIds.set({"A", "B", "C"});
  // Unrelated layout changes that leave the answer as it was say nothing.
  ShareManagerTestPeer(engine()).layout().published.topologyConfigured.set(false);
  // No "dim" appears because the dim setting was not touched; "unassigned" comes from three
  // connected peers that have no place in the layout.
  EXPECT_THAT(seen, ::testing::ElementsAre("psk", "hotkey", "clipboard", "interfaces", "debug",
                                           "request", "unassigned"));
  seen.clear();
  engine().setDimDisplay(false, 0.4);
  // One call may emit more than once; every signal must be the dim one, and at least one must
  // come.
  EXPECT_THAT(seen, ::testing::Each("dim"));
  EXPECT_FALSE(seen.empty());
}

TEST_F(EngineBridgeTest, ASignalAfterTheBridgeIsGoneReachesNothing) {
  // With the bridge destroyed, later engine changes and a settle must reach nothing; the test
  // passes if it runs to the end.
  bridge.reset();
  engine().setPskEnabled(true);
  engine().start();
  settle();
  SUCCEED();
}

}  // namespace
}  // namespace lumivane::ui::test
