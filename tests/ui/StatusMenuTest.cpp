/*
 * Checks the tray status menu and icon against state that the fixture's test peer publishes into
 * the engine. Each test arranges state, drains queued events and reads the menu as a list of
 * strings, in which "---" is a separator, a row ending in "(off)" is the row's inactive form (such
 * as Stop Sharing while not running), and checkable rows carry a box. Parameterised suites state
 * which rows must appear in order, which must not, and which of the idle, connected or warning
 * icon shows. Another test checks that the idle icon turns dark or light to suit the panel. A
 * fixture built on the whole DesktopUi triggers rows and checks that each reaches its callback,
 * the stored settings, the login-item requests or the settings window.
 */
#include "ui/StatusMenu.hpp"

#include <gmock/gmock.h>

#include <QFile>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <functional>

#include "engine/BuildInfo.hpp"
#include "ui/DesktopUi.hpp"
#include "ui/SettingsWindow.hpp"
#include "ui/StatusIcons.hpp"
#include "ui/UiFixture.hpp"

namespace lumivane::ui::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsSupersetOf;
using ::testing::Not;
using State = StartupPolicy::LoginItemState;

// Builds a StatusMenu alone over the bridge; its action callback only records each action it
// receives.
class StatusMenuTest : public UiFixture {
 public:
  // The lambda captures this and appends to performed, which is declared before menu and so is
  // constructed first.
  StatusMenuTest() : menu(*bridge, [this](MenuAction a) { performed.push_back(a); }) {}

  // Passphrase protection on, so that the fresh engine shows no warning.
  void protect() {
    // A fresh engine has protection off and shows the no-passphrase warning; this turns it on with
    // a non-empty passphrase.
    engine().setPskPassphrase("correct horse");
    engine().setPskEnabled(true);
  }

  std::vector<MenuAction> performed;
  StatusMenu menu;
};

// Expected first row: the name, version and build stamp with revision, always in its inactive
// form.
std::string version() {
  return std::string("Lumivane v") + BuildInfo::version() + " (" + BuildInfo::buildStamp() + " " +
         BuildInfo::sourceRevision() + ") (off)";
}

TEST_F(StatusMenuTest, AFreshCopyShowsEveryAlwaysPresentRowInOrder) {
  settle();
  // A fresh engine is unprotected, so the passphrase warning sits in its own group between
  // separators.
  EXPECT_THAT(rendered(menu.menu()),
              ElementsAreArray<std::string>(
                  {version(), "Status: Disconnected (off)", "Active Connections: 0 (off)", "---",
                   "\u26A0\uFE0F No passphrase set \u2014 configure\u2026", "---",
                   "Display Layout\u2026", "---", "Start Sharing", "Stop Sharing (off)",
                   "End Remote Session (off)", "Reset Trusted Peers", "---", "[ ] Start at Login",
                   "Settings\u2026", "Check for Updates\u2026", "About Lumivane", "Quit"}));
  // Tooltips are checked word for word.
  EXPECT_EQ(actionNamed(menu.menu(), "Reset Trusted Peers")->toolTip().toStdString(),
            "Clear pinned TLS fingerprints. Use when a peer's identity legitimately changed (OS "
            "reinstall, keychain/signing change) and it can no longer connect.");
  EXPECT_EQ(actionNamed(menu.menu(), "Start at Login")->toolTip().toStdString(),
            "Launch Lumivane automatically when you log in. Sharing resumes only if it was on "
            "when you last quit.");
}

// One row-suite case; its name also becomes the test's name through the generator at the end of
// the instantiation.
struct RowCase {
  const char* name;
  // Runs after protect(), so a case that wants the passphrase warning must undo that protection
  // itself.
  std::function<void(StatusMenuTest&)> arrange;
  // Rows that must appear, in this order among the others, and rows that must not.
  std::vector<std::string> present;
  // Checked anywhere in the menu, not relative to other rows.
  std::vector<std::string> absent;
};

class MenuRows : public StatusMenuTest, public ::testing::WithParamInterface<RowCase> {};

// Prefix that every warning row in these expectations starts with.
const std::string kWarn = "\u26A0\uFE0F ";
const std::string kNoPassphrase = kWarn + "No passphrase set \u2014 configure\u2026";

TEST_P(MenuRows, FollowTheEngineState) {
  // Cases start protected, so a case sees no passphrase warning unless its arrange step brings it
  // back.
  protect();
  GetParam().arrange(*this);
  settle();
  const auto rows = rendered(menu.menu());
  // In order: every expected row is found after the one before it.
  auto from = rows.begin();
  for (const auto& row : GetParam().present) {
    auto found = std::find(from, rows.end(), row);
    ASSERT_NE(found, rows.end()) << "missing or out of order: " << row << "\n"
                                 << ::testing::PrintToString(rows);
    // The search resumes one past the last match, so a repeated "---" must match a later separator
    // each time.
    from = found + 1;
  }
  for (const auto& row : GetParam().absent)
    EXPECT_THAT(rows, Not(Contains(row))) << ::testing::PrintToString(rows);
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    StatusMenu, MenuRows,
    ::testing::Values(
        RowCase{"Protected",
                [](StatusMenuTest&) {},
                {"Active Connections: 0 (off)", "---", "Display Layout\u2026"},
                {kNoPassphrase}},
        RowCase{"PassphraseOnButEmpty",
                [](StatusMenuTest& t) { t.engine().setPskPassphrase(""); },
                {"---", kNoPassphrase, "---", "Display Layout\u2026"},
                {}},
        RowCase{"RunningWithConnections",
                [](StatusMenuTest& t) {
                  // Running with two connections: Start turns inactive and Stop becomes active,
                  // while End Remote Session stays inactive without a session.
                  t.peer().lifecycle().published.isRunning.set(true);
                  t.peer().lifecycle().published.connectionStatus.set("Connected");
                  t.peer().connections().published.activeConnectionCount.set(2);
                },
                {"Status: Connected (off)", "Active Connections: 2 (off)", "Start Sharing (off)",
                 "Stop Sharing", "End Remote Session (off)"},
                {}},
        RowCase{"SessionActive",
                [](StatusMenuTest& t) { t.peer().handoff().published.isSessionActive.set(true); },
                {"End Remote Session"},
                {"End Remote Session (off)"}},
        RowCase{"InputCaptureUnavailable",
                [](StatusMenuTest& t) {
                  // The published reason is shown after the dash.
                  t.peer().capture().published.inputCaptureReason.set("XInput2 is missing");
                  t.peer().capture().published.accessibilityGranted.set(false);
                },
                {"Active Connections: 0 (off)", "---",
                 kWarn + "Input capture unavailable \u2014 XInput2 is missing (off)", "---",
                 "Display Layout\u2026"},
                {}},
        RowCase{
            "InputCaptureUnavailableForAnUnknownReason",
            [](StatusMenuTest& t) { t.peer().capture().published.accessibilityGranted.set(false); },
            {kWarn + "Input capture unavailable \u2014 reason unknown (off)"},
            {}},
        RowCase{"InputCaptureImpaired",
                [](StatusMenuTest& t) {
                  // An impairment warning is shown as its own text, with the warning prefix and
                  // the inactive form.
                  t.peer().capture().published.inputCaptureWarning.set(
                      "The recall hotkey is taken by another program.");
                },
                {"Active Connections: 0 (off)", "---",
                 kWarn + "The recall hotkey is taken by another program. (off)", "---",
                 "Display Layout\u2026"},
                {}},
        RowCase{"AnImpairedCaptureThatIsUnavailableShowsOnlyTheUnavailability",
                [](StatusMenuTest& t) {
                  // When capture is both impaired and unavailable, only the unavailable row shows.
                  t.peer().capture().published.inputCaptureWarning.set("taken");
                  t.peer().capture().published.accessibilityGranted.set(false);
                },
                {kWarn + "Input capture unavailable \u2014 reason unknown (off)"},
                {kWarn + "taken (off)"}},
        RowCase{"TlsIdentityUnavailable",
                [](StatusMenuTest& t) {
                  t.peer().identity().published.tlsIdentityUnavailable.set(true);
                },
                {"---",
                 kWarn + "TLS identity unavailable \u2014 not accepting connections (relaunch to "
                         "regenerate; #178) (off)"},
                {}},
        RowCase{
            "SecureInputWithoutText",
            [](StatusMenuTest& t) {
              // Setting the warning, even with empty text, shows the row, without any detail in
              // parentheses.
              t.peer().reclaim().published.secureInputWarning.set(std::string());
            },
            {kWarn + "Keyboard capture blocked \u2014 another program holds the keyboard (off)"},
            {}},
        RowCase{"SecureInputWithText",
                [](StatusMenuTest& t) {
                  // Non-empty text is appended to the row in parentheses.
                  t.peer().reclaim().published.secureInputWarning.set(std::string("X"));
                },
                {kWarn +
                 "Keyboard capture blocked \u2014 another program holds the keyboard (X) (off)"},
                {}},
        RowCase{"PeersNeedingRebuildSortedByName",
                [](StatusMenuTest& t) {
                  // Rows are ordered by display name, not by id: the ids would give zeta, Alpha,
                  // beta, but the rows read Alpha, beta, zeta.
                  t.peer().trust().published.peersNeedingRebuild.set(
                      {{"aaaa", "zeta"}, {"bbbb", "Alpha"}, {"cccc", "beta"}});
                },
                {"---", kWarn + "Alpha needs update \u2014 control disabled (#148) (off)",
                 kWarn + "beta needs update \u2014 control disabled (#148) (off)",
                 kWarn + "zeta needs update \u2014 control disabled (#148) (off)"},
                {}},
        RowCase{"EveryWarningAtOnceInItsOwnGroup",
                [](StatusMenuTest& t) {
                  // Undoes protect() so that all five warning kinds show together, each group
                  // fenced by separators.
                  t.engine().setPskEnabled(false);
                  t.peer().capture().published.accessibilityGranted.set(false);
                  t.peer().identity().published.tlsIdentityUnavailable.set(true);
                  t.peer().reclaim().published.secureInputWarning.set(std::string());
                  t.peer().trust().published.peersNeedingRebuild.set({{"f", "attic"}});
                },
                {"---", kNoPassphrase, "---",
                 kWarn + "Input capture unavailable \u2014 reason unknown (off)", "---",
                 kWarn + "TLS identity unavailable \u2014 not accepting connections (relaunch to "
                         "regenerate; #178) (off)",
                 "---",
                 kWarn + "Keyboard capture blocked \u2014 another program holds the keyboard (off)",
                 "---", kWarn + "attic needs update \u2014 control disabled (#148) (off)", "---",
                 "Display Layout\u2026"},
                {}},
        RowCase{"LogOpen",
                [](StatusMenuTest& t) {
                  // A known log path adds an Open Log row to the top group, ahead of the first
                  // separator.
                  t.peer().lifecycle().published.currentLogPath.set(std::string("/tmp/x.log"));
                },
                {"Active Connections: 0 (off)", "Open Log", "---", "Display Layout\u2026"},
                {}},
        RowCase{
            "UnplacedPeers",
            [](StatusMenuTest& t) {
              // Connected peers that no layout places add a prompt row to configure the layout.
              t.peer().connections().published.connectedPeerIds.set({"A", "B", "C"});
            },
            {"---", "Configure layout \u2014 new display detected", "---", "Display Layout\u2026"},
            {}},
        RowCase{"LoginItemUnsupported",
                [](StatusMenuTest& t) {
                  // An unsupported login item removes the Start at Login row in both its forms.
                  // refresh makes the policy read the fake's new state.
                  t.loginItems.current = State::unsupported;
                  t.login->refresh(true);
                },
                {"Reset Trusted Peers", "---", "Settings\u2026"},
                {"[ ] Start at Login", "[x] Start at Login"}},
        RowCase{"LoginItemEnabled",
                [](StatusMenuTest& t) {
                  t.loginItems.current = State::enabled;
                  t.login->refresh(true);
                },
                {"[x] Start at Login"},
                {"[ ] Start at Login"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One icon-suite case: the state to arrange and the icon form it must produce.
struct IconCase {
  const char* name;
  std::function<void(StatusMenuTest&)> arrange;
  IconForm form;
};

class StatusIcon : public StatusMenuTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(StatusIcon, ShowsIdleConnectedOrWarning) {
  protect();
  // A full DesktopUi with stub callbacks that reports a tray as available, so it uses a tray icon.
  DesktopUi desktop(*bridge, {.checkForUpdates = {},
                              .drainOwnSecureInput = {},
                              .quit = [] {},
                              .trayAvailable = [] { return true; },
                              .trayPollInterval = 3000});
  // Shown before arranging, so the icon has to follow state changes that come after it is up.
  desktop.show();
  GetParam().arrange(*this);
  settle();
  EXPECT_EQ(desktop.iconForm(), GetParam().form);
  // Whatever the form, the tray icon must have an image.
  EXPECT_FALSE(desktop.trayIcon()->icon().isNull());
  // Our own drawings, not the fallback for a missing resource.
  for (const char* name : {"idle-light", "idle-dark", "connected", "warning"})
    EXPECT_TRUE(QFile::exists(QString(":/lumivane/icons/") + name + ".svg")) << name;
}

INSTANTIATE_TEST_SUITE_P(
    StatusMenu, StatusIcon,
    ::testing::Values(
        IconCase{"Idle", [](StatusMenuTest&) {}, IconForm::idle},
        IconCase{"Connected",
                 [](StatusMenuTest& t) {
                   // Connections without any warning give the connected icon.
                   t.peer().connections().published.activeConnectionCount.set(1);
                 },
                 IconForm::connected},
        IconCase{"Unprotected", [](StatusMenuTest& t) { t.engine().setPskEnabled(false); },
                 IconForm::warning},
        IconCase{"InputCapture",
                 [](StatusMenuTest& t) {
                   // A warning outranks the connected form while a connection is active.
                   t.peer().connections().published.activeConnectionCount.set(1);
                   t.peer().capture().published.accessibilityGranted.set(false);
                 },
                 IconForm::warning},
        IconCase{"InputCaptureImpaired",
                 [](StatusMenuTest& t) {
                   t.peer().capture().published.inputCaptureWarning.set("taken");
                 },
                 IconForm::warning},
        IconCase{"SecureInput",
                 [](StatusMenuTest& t) {
                   t.peer().reclaim().published.secureInputWarning.set(std::string());
                 },
                 IconForm::warning},
        IconCase{"TlsIdentity",
                 [](StatusMenuTest& t) {
                   t.peer().identity().published.tlsIdentityUnavailable.set(true);
                 },
                 IconForm::warning},
        IconCase{"PeerNeedsRebuild",
                 [](StatusMenuTest& t) {
                   t.peer().trust().published.peersNeedingRebuild.set({{"f", "attic"}});
                 },
                 IconForm::warning}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusIcons, TheIdleIconFollowsThePanelAndTheOthersKeepTheirColours) {
  uiApp();
  // Each form is drawn at 22 by 22 pixels for a light or a dark panel.
  auto image = [](IconForm form, bool dark) {
    return statusIcon(form, dark).pixmap(22, 22).toImage();
  };
  // Dark strokes on a light panel, light strokes on a dark one.
  auto meanLightness = [](const QImage& img) {
    // Averages the HSL lightness of the pixels with alpha above 128, which leaves out the
    // transparent background.
    double sum = 0;
    int count = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (QColor c = img.pixelColor(x, y); c.alpha() > 128) {
          sum += c.lightnessF();
          ++count;
        }
    // An image with no opaque pixel gives -1, which fails the dark-panel check.
    return count ? sum / count : -1.0;
  };
  EXPECT_LT(meanLightness(image(IconForm::idle, false)), 0.3);
  EXPECT_GT(meanLightness(image(IconForm::idle, true)), 0.7);
  // Only the idle form depends on the panel; the connected and warning images are identical either
  // way.
  EXPECT_EQ(image(IconForm::connected, false), image(IconForm::connected, true));
  EXPECT_EQ(image(IconForm::warning, false), image(IconForm::warning, true));
  EXPECT_NE(image(IconForm::idle, false), image(IconForm::connected, false));
}

// Builds the whole DesktopUi so that rows reach real targets. The update-check and quit callbacks
// only count their calls.
class MenuCommands : public UiFixture {
 public:
  DesktopUi desktop{*bridge,
                    {.checkForUpdates = [this] { ++updateChecks; },
                     .drainOwnSecureInput = {},
                     .quit = [this] { ++quits; },
                     .trayAvailable = [] { return true; },
                     .trayPollInterval = 3000}};
  int updateChecks = 0;
  int quits = 0;

  // Finds a row by text, triggers it and drains queued events. A failed ASSERT only returns from
  // this helper, so the test goes on.
  void trigger(const std::string& text) {
    QAction* action = actionNamed(desktop.statusMenu().menu(), text);
    ASSERT_NE(action, nullptr) << text;
    action->trigger();
    settle();
  }
};

TEST_F(MenuCommands, StopSharingIsTheUserStopThatRemembersSharingAsOff) {
  // A user start stores sharingActive as true.
  trigger("Start Sharing");
  ASSERT_TRUE(bridge->menuState().isRunning);
  ASSERT_EQ(machine.settings.boolValue("sharingActive", false), true);

  trigger("Stop Sharing");
  EXPECT_FALSE(bridge->menuState().isRunning);
  // The stored default is true here, so reading false proves a value was written.
  EXPECT_EQ(machine.settings.boolValue("sharingActive", true), false);
  EXPECT_TRUE(logged("Stop Sharing (user): sharing will NOT restore at the next login (#198)."));
  EXPECT_THAT(rendered(desktop.statusMenu().menu()),
              IsSupersetOf<std::string>({"Start Sharing", "Stop Sharing (off)"}));

  // The engine's own stop leaves the remembered value alone.
  trigger("Start Sharing");
  // The engine's own stop neither clears the stored value nor writes false.
  engine().stop();
  EXPECT_EQ(machine.settings.boolValue("sharingActive", false), true);
}

TEST_F(MenuCommands, OnlyDisplayLayoutAsksForTheLayoutEditor) {
  struct Case {
    const char* row;
    bool requestsEditor;
  } cases[] = {
      {"\u26A0\uFE0F No passphrase set \u2014 configure\u2026", false},
      {"Settings\u2026", false},
      {"Display Layout\u2026", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<bool> requests;
    // Records every value the request signal carries while the row is triggered.
    auto seen = QObject::connect(bridge.get(), &EngineBridge::showLayoutEditorRequestChanged,
                                 [&](bool on) { requests.push_back(on); });
    trigger(c.row);
    // The lambda captures this case's local vector by reference, so it is disconnected before the
    // vector goes out of scope.
    QObject::disconnect(seen);
    EXPECT_TRUE(desktop.settingsWindow().isVisible());
    // Only Display Layout's first request is true; the other rows just show the settings window.
    EXPECT_EQ(!requests.empty() && requests.front(), c.requestsEditor);
    EXPECT_EQ(desktop.settingsWindow().layoutEditorShown(), c.requestsEditor);
    // Handled by the open window at once.
    EXPECT_FALSE(bridge->showLayoutEditorRequest());
    // Closes the editor and hides the window, so each case starts from the same state.
    desktop.settingsWindow().setLayoutEditorShown(false);
    desktop.settingsWindow().hide();
  }
}

TEST_F(MenuCommands, TheOtherCommandsReachTheirTargets) {
  // Starts from an unregistered login item, so the row is unchecked.
  loginItems.current = State::notRegistered;
  login->refresh(true);
  settle();
  trigger("Start at Login");
  // Each trigger sends the login-item fake the opposite of the current state: first true, then
  // false.
  EXPECT_EQ(loginItems.requests, std::vector<bool>{true});
  EXPECT_THAT(rendered(desktop.statusMenu().menu()), Contains("[x] Start at Login"));
  trigger("Start at Login");
  EXPECT_EQ(loginItems.requests, (std::vector<bool>{true, false}));

  trigger("Check for Updates\u2026");
  EXPECT_EQ(updateChecks, 1);
  trigger("About Lumivane");
  ASSERT_NE(desktop.aboutBox(), nullptr);
  EXPECT_TRUE(
      desktop.aboutBox()->informativeText().contains("One keyboard. One mouse. Every computer."));
  saveScreenshot(desktop.aboutBox(), "about");
  desktop.aboutBox()->close();
  // Quit only calls the given callback. Sharing was never started here, so isRunning stays false.
  trigger("Quit");
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(bridge->menuState().isRunning) << "Quit calls no engine operation";
}

TEST_F(MenuCommands, MenuScreenshots) {
  saveScreenshot(desktop.statusMenu().menu(), "tray-menu-fresh");
  engine().setPskPassphrase("correct horse");
  engine().setPskEnabled(true);
  peer().lifecycle().published.isRunning.set(true);
  peer().lifecycle().published.connectionStatus.set("Connected");
  peer().connections().published.activeConnectionCount.set(2);
  peer().connections().published.connectedPeerIds.set({"A", "B", "C"});
  peer().trust().published.peersNeedingRebuild.set({{"f", "attic"}});
  settle();
  saveScreenshot(desktop.statusMenu().menu(), "tray-menu-connected-warnings");
}

}  // namespace
}  // namespace lumivane::ui::test
