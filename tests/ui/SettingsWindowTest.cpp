/*
 * Checks the settings window against a real engine reached through the fixture's bridge: each
 * control writes its value into the engine, and changes made on the engine side flow back into the
 * controls. The fixture builds the window lazily, so a test can arrange engine state first, and it
 * counts calls of the callback the window is given. Tests type into the hotkey field, move the dim
 * slider, flip interface and feature toggles, and move focus away from the passphrase field. They
 * also open, cancel and save the layout editor, then read back both the widgets and the engine's
 * published values.
 */
#include "ui/SettingsWindow.hpp"

#include <gmock/gmock.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "ui/DisplayLayoutEditor.hpp"
#include "ui/UiFixture.hpp"

namespace lumivane::ui::test {
namespace {

// Fixture that seeds the simulated machine's network interfaces before any window is built, so the
// interface rows reflect them.
class SettingsWindowTest : public UiFixture {
 protected:
  SettingsWindowTest() {
    // Five addresses but four names: enp3s0 is listed twice, for an IPv4 and an IPv6 address, so
    // the window shows four rows. xyz9 stands for an interface of no known kind.
    machine.system.interfaces = {{"enp3s0", "192.168.1.10", true, 24},
                                 {"enp3s0", "fe80::1", true, 64},
                                 {"wlan0", "10.0.0.5", true, 24},
                                 {"tun0", "100.64.0.2", true, 32},
                                 {"xyz9", "172.16.0.1", true, 16}};
  }
  // Made on first use, after a test has arranged the engine.
  SettingsWindow& window() {
    // Built on first call, so engine state arranged before that call is in place at construction.
    // The callback only counts its calls in drains.
    if (!window_) window_ = std::make_unique<SettingsWindow>(*bridge, [this] { ++drains; });
    return *window_;
  }
  void typeHotkey(const std::string& text) {
    // Only setting the text applies nothing; submitHotkey is the step that hands the text to the
    // engine.
    window().hotkeyField()->setText(QString::fromStdString(text));
    window().submitHotkey();
  }

  // How often the window called the callback it was given; the secure-input test expects this to
  // grow when the passphrase field loses focus or the window hides.
  int drains = 0;
  // Null until window() is first called.
  std::unique_ptr<SettingsWindow> window_;
};

TEST_F(SettingsWindowTest, TheHotkeyFieldSetsWhatParsesAndShowsTheHotkeyInForce) {
  window().show();
  EXPECT_EQ(window().hotkeyField()->text().toStdString(), "ctrl+alt+k");
  EXPECT_EQ(window().hotkeyField()->placeholderText().toStdString(), "e.g. ctrl+alt+k");

  // Mixed case and the cmd alias parse to the same hotkey as "cmd+shift+f12".
  typeHotkey("Shift+CMD+F12");
  EXPECT_EQ(engine().view().reclaim.recallHotkey.get(), *RecallHotkey::parse("cmd+shift+f12"));
  // After a successful submit, the field is rewritten in the hotkey's edit form, with modifiers in
  // a fixed order and cmd shown as super. The active label uses the display form instead.
  EXPECT_EQ(window().hotkeyField()->text().toStdString(), "shift+super+f12");
  EXPECT_EQ(window().activeHotkeyValue()->text().toStdString(),
            engine().view().reclaim.recallHotkey.get().displayString());

  const RecallHotkey before = engine().view().reclaim.recallHotkey.get();
  // Text that does not parse leaves the engine's hotkey unchanged and puts the in-force hotkey
  // back into the field.
  typeHotkey("ctrl+banana");
  EXPECT_EQ(engine().view().reclaim.recallHotkey.get(), before);
  EXPECT_EQ(window().hotkeyField()->text().toStdString(), before.editString());
}

TEST_F(SettingsWindowTest, TheDimLevelShowsWholePercentsWithinItsRange) {
  struct Case {
    double level;
    const char* text;
  } cases[] = {{0.05, "5%"}, {0.5, "50%"}, {0.057, "5%"}, {0.9, "90%"}};
  for (const auto& c : cases) {
    engine().setDimDisplay(true, c.level);
    EXPECT_EQ(window().dimPercent()->text().toStdString(), c.text) << c.level;
    EXPECT_EQ(dimPercentText(c.level), c.text);
  }
  // The slider is the level, and it cannot leave 0.05 to 0.9.
  window().dimSlider()->setValue(window().dimSlider()->minimum() - 100);
  EXPECT_DOUBLE_EQ(engine().view().handoff.dimDisplayLevel.get(), 0.05);
  window().dimSlider()->setValue(window().dimSlider()->maximum() + 100);
  EXPECT_DOUBLE_EQ(engine().view().handoff.dimDisplayLevel.get(), 0.9);
  // A slider value of 3000 gives a level of 0.3, so slider units are the level times 10000.
  window().dimSlider()->setValue(3000);
  EXPECT_DOUBLE_EQ(engine().view().handoff.dimDisplayLevel.get(), 0.3);

  // isVisible is true only for a shown window, so the dim row checks below need the window shown
  // first.
  window().show();
  window().dimToggle()->setChecked(false);
  EXPECT_FALSE(engine().view().handoff.dimDisplayEnabled.get());
  // Turning dimming off hides the level row as well as writing the flag.
  EXPECT_FALSE(window().dimRow()->isVisible());
  window().dimToggle()->setChecked(true);
  EXPECT_TRUE(window().dimRow()->isVisible());
}

TEST_F(SettingsWindowTest, InterfaceTogglesRestrictAndTheFooterFollows) {
  window().show();
  const auto& toggles = window().interfaceToggles();
  // The two enp3s0 entries share one toggle.
  ASSERT_EQ(toggles.size(), 4u) << "one row per interface";
  EXPECT_EQ(toggles[0]->text().toStdString(), "Ethernet");
  EXPECT_EQ(toggles[1]->text().toStdString(), "Wi-Fi");
  EXPECT_EQ(toggles[2]->text().toStdString(), "VPN/tunnel");
  // Known kinds get a friendly label taken from the interface name; anything else is labelled with
  // its raw name.
  EXPECT_EQ(toggles[3]->text().toStdString(), "xyz9") << "an unknown kind keeps its own name";
  const auto subtitle = [&](QCheckBox* toggle) {
    // The subtitle is the first QLabel found under the toggle's parent row.
    return toggle->parentWidget()->findChildren<QLabel*>().front()->text().toStdString();
  };
  EXPECT_EQ(subtitle(toggles[0]), "enp3s0 \u00B7 192.168.1.10");
  // The unknown interface's subtitle omits the name, since the name is already its title, and
  // shows only the address.
  EXPECT_EQ(subtitle(toggles[3]), "172.16.0.1");

  const auto footer = [&] { return window().interfacesFooter()->text().toStdString(); };
  // An empty allowed set means every interface is allowed.
  EXPECT_THAT(footer(), ::testing::StartsWith("All interfaces allowed."));
  toggles[1]->setChecked(true);
  EXPECT_EQ(engine().view().discovery.allowedNetworkInterfaces.get(),
            std::set<std::string>{"wlan0"});
  EXPECT_THAT(footer(), ::testing::StartsWith("Restricted to the selected interfaces."));
  // Checking one toggle and unchecking another leaves exactly the one still checked in the allowed
  // set.
  toggles[0]->setChecked(true);
  toggles[1]->setChecked(false);
  EXPECT_EQ(engine().view().discovery.allowedNetworkInterfaces.get(),
            std::set<std::string>{"enp3s0"});
  // Unchecking the last toggle empties the set, which returns the footer to "all allowed".
  toggles[0]->setChecked(false);
  EXPECT_THAT(footer(), ::testing::StartsWith("All interfaces allowed."));
  // A change made elsewhere (lumivane ctl) shows here.
  engine().setAllowedNetworkInterfaces({"tun0"});
  // Index 2 is the tun0 row, so a change on the engine side re-checks the toggle.
  EXPECT_TRUE(toggles[2]->isChecked());
}

TEST_F(SettingsWindowTest, ControlsWriteThroughAndFollowTheEngine) {
  window().show();
  window().pskToggle()->setChecked(true);
  EXPECT_TRUE(engine().view().passphrase.pskEnabled.get());
  // The passphrase field appears only while passphrase protection is on.
  ASSERT_TRUE(window().passphraseField()->isVisible());
  EXPECT_EQ(window().passphraseField()->placeholderText().toStdString(), "Passphrase");
  window().passphraseField()->setText("open sesame");
  // QLineEdit::setText does not emit textEdited, so the signal is emitted by hand to act like a
  // user edit before reading the engine's value.
  emit window().passphraseField()->textEdited("open sesame");
  EXPECT_EQ(engine().view().passphrase.pskPassphrase.get(), "open sesame");

  window().clipboardToggle()->setChecked(false);
  EXPECT_FALSE(engine().view().clipboard.clipboardSyncEnabled.get());
  window().debugToggle()->setChecked(true);
  EXPECT_TRUE(engine().view().lifecycle.isDebugMode.get());
  engine().setDebugMode(false);
  // Turning debug mode off through the engine unchecks the toggle.
  EXPECT_FALSE(window().debugToggle()->isChecked());
}

TEST_F(SettingsWindowTest, LeavingThePassphraseFieldReleasesOurSecureInput) {
  // Protection is on before the window is built, so the passphrase field is visible and can take
  // focus.
  engine().setPskEnabled(true);
  window().show();
  // Focus goes only to a widget in the active window, so the window is made active before
  // setFocus.
  QApplication::setActiveWindow(&window());
  window().passphraseField()->setFocus();
  // Focus arrives through queued events, so the flag is polled until it is set instead of being
  // checked at once.
  ASSERT_TRUE(lumivane::testing::spinUntil([&] { return engine().ownSecureFieldFocused(); }, 5));

  // Turning protection off hides the focused field, which must clear the flag and call the
  // callback at least once.
  window().pskToggle()->setChecked(false);
  EXPECT_FALSE(window().passphraseField()->isVisible());
  EXPECT_FALSE(engine().ownSecureFieldFocused());
  EXPECT_GE(drains, 1);

  const int before = drains;
  // Hiding the window while the field is already hidden still calls the callback exactly once
  // more.
  window().hide();
  EXPECT_FALSE(engine().ownSecureFieldFocused());
  EXPECT_EQ(drains, before + 1);
}

TEST_F(SettingsWindowTest, TheLayoutEditorOpensForAnUnplacedPeerAndForTheMenusRequest) {
  // A connected peer that nobody placed: opening the window opens the editor.
  peer().connections().published.connectedPeerIds.set({"A", "B", "C"});
  window().show();
  EXPECT_TRUE(window().layoutEditorShown());
  EXPECT_EQ(window().layoutEditorSession(), 1);
  EXPECT_TRUE(engine().view().layout.layoutSheetOpen.get());
  // While unplaced peers exist, the Configure button carries a dot marker.
  EXPECT_EQ(window().configureButton()->text().toStdString(), "Configure\u2026 \u25CF");
  ASSERT_NE(window().layoutEditor(), nullptr);
  // Cancelling the editor also clears the engine's sheet-open flag.
  window().layoutEditor()->reject();
  EXPECT_FALSE(window().layoutEditorShown());
  EXPECT_FALSE(engine().view().layout.layoutSheetOpen.get());

  // The menu's request while the window is open: the editor opens, the request is cleared.
  engine().setShowLayoutEditorRequest(true);
  EXPECT_TRUE(window().layoutEditorShown());
  // The session count grows by one with every opening, so each opening builds a new editor.
  EXPECT_EQ(window().layoutEditorSession(), 2) << "every opening is a fresh editor";
  EXPECT_FALSE(engine().view().layout.showLayoutEditorRequest.get());
  // Closed here so that the Configure click below starts the third session.
  window().setLayoutEditorShown(false);

  peer().connections().published.connectedPeerIds.set({});
  // With no connected peers, the marker is gone.
  EXPECT_EQ(window().configureButton()->text().toStdString(), "Configure\u2026");
  window().configureButton()->click();
  EXPECT_TRUE(window().layoutEditorShown());
  EXPECT_EQ(window().layoutEditorSession(), 3);
}

TEST_F(SettingsWindowTest, TheEditorsSaveReachesTheEngineAndClosesTheSheet) {
  window().show();
  window().configureButton()->click();
  auto* editor = qobject_cast<DisplayLayoutEditor*>(window().layoutEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  editor->saveButton()->click();
  // Closing after a save runs through queued events, so they are drained before the checks. Save
  // then bumps the layout version from 0 to 1 and marks the topology configured.
  settle();
  EXPECT_FALSE(window().layoutEditorShown());
  EXPECT_EQ(window().layoutEditor(), nullptr);
  EXPECT_FALSE(engine().view().layout.layoutSheetOpen.get());
  EXPECT_EQ(engine().view().layout.layoutVersion.get(), 1);
  EXPECT_TRUE(engine().view().layout.topologyConfigured.get());
}

TEST_F(SettingsWindowTest, Screenshots) {
  window().show();
  saveScreenshot(window().form(), "settings-defaults");
  engine().setPskEnabled(true);
  engine().setPskPassphrase("secret");
  engine().setDimDisplay(false, 0.3);
  engine().setAllowedNetworkInterfaces({"enp3s0"});
  peer().connections().published.connectedPeerIds.set({"A", "B", "C"});
  // The three unplaced peers opened the editor; closing it leaves the form alone in the second
  // screenshot.
  window().setLayoutEditorShown(false);
  saveScreenshot(window().form(), "settings-passphrase-on-dim-off-restricted");
}

}  // namespace
}  // namespace lumivane::ui::test
