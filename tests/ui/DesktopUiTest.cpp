/*
 * Tests that DesktopUi puts the status menu in a tray icon when a tray exists, and otherwise in a
 * fallback window whose rows mirror the menu's lines and commands. The trayAvailable flag is what
 * the desktop's tray query returns, so a test flips it and calls checkTray to move between the two
 * modes without waiting for the poll.
 */
#include "ui/DesktopUi.hpp"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "ui/FallbackWindow.hpp"
#include "ui/StatusMenu.hpp"
#include "ui/UiFixture.hpp"

namespace lumivane::ui::test {
namespace {

class DesktopUiTest : public UiFixture {
 protected:
  // Declared before desktop so it is initialised first; the lambda reads it through this on every
  // call, so later writes take effect.
  bool trayAvailable = false;
  DesktopUi desktop{*bridge,
                    {.checkForUpdates = {},
                     .drainOwnSecureInput = {},
                     .quit = [] {},
                     .trayAvailable = [this] { return trayAvailable; },
                     .trayPollInterval = 3000}};

  // What the fallback window shows, row by row, in the menu's notation.
  std::vector<std::string> windowRows() {
    std::vector<std::string> out;
    // A null row is a separator, written as "---".
    for (QWidget* w : desktop.fallbackWindow()->rowWidgets()) {
      if (!w) {
        out.push_back("---");
      } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
        out.push_back((box->isChecked() ? "[x] " : "[ ] ") + box->text().toStdString() +
                      (box->isEnabled() ? "" : " (off)"));
      } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        out.push_back(button->text().toStdString() + (button->isEnabled() ? "" : " (off)"));
      } else if (auto* label = qobject_cast<QLabel*>(w)) {
        // A label row cannot be clicked, so it is written as a disabled line to match the menu's
        // rendering.
        out.push_back(label->text().toStdString() + " (off)");
      }
    }
    return out;
  }
};

TEST_F(DesktopUiTest, WithoutATrayAWindowShowsTheSameLinesAndCommands) {
  desktop.show();
  EXPECT_EQ(desktop.mode(), DesktopUi::Mode::window);
  ASSERT_NE(desktop.fallbackWindow(), nullptr);
  EXPECT_TRUE(desktop.fallbackWindow()->isVisible());
  EXPECT_TRUE(logged("Desktop: no system tray; showing the Lumivane window instead."));
  EXPECT_EQ(windowRows(), rendered(desktop.statusMenu().menu()));
  saveScreenshot(desktop.fallbackWindow(), "fallback-window-fresh");

  // Its buttons are the menu's commands, and it follows the engine.
  auto* start = qobject_cast<QPushButton*>(desktop.fallbackWindow()->rowWidgets()[8]);
  ASSERT_NE(start, nullptr);
  ASSERT_EQ(start->text().toStdString(), "Start Sharing");
  start->click();
  // settle lets the engine's queued changes reach the window before the rows are compared again.
  settle();
  EXPECT_TRUE(bridge->menuState().isRunning);
  EXPECT_EQ(windowRows(), rendered(desktop.statusMenu().menu()));
  EXPECT_THAT(windowRows(), ::testing::Contains("Stop Sharing"));
  saveScreenshot(desktop.fallbackWindow(), "fallback-window-sharing");

  // Closing it does not make the program unreachable.
  QCloseEvent close;
  QApplication::sendEvent(desktop.fallbackWindow(), &close);
  // An unaccepted close event keeps the window open.
  EXPECT_FALSE(close.isAccepted());
}

TEST_F(DesktopUiTest, FollowsTheTrayAsItComesAndGoes) {
  trayAvailable = true;
  desktop.show();
  EXPECT_EQ(desktop.mode(), DesktopUi::Mode::tray);
  EXPECT_TRUE(logged("Desktop: showing the status icon in the system tray."));
  EXPECT_EQ(desktop.fallbackWindow(), nullptr);
  ASSERT_NE(desktop.trayIcon(), nullptr);
  EXPECT_EQ(desktop.trayIcon()->contextMenu(), desktop.statusMenu().menu());

  trayAvailable = false;
  // checkTray is called directly rather than waiting for the 3000 ms poll.
  desktop.checkTray();
  EXPECT_EQ(desktop.mode(), DesktopUi::Mode::window);
  EXPECT_TRUE(desktop.fallbackWindow()->isVisible());
  EXPECT_TRUE(logged("Desktop: the system tray went away; showing the Lumivane window instead."));

  trayAvailable = true;
  desktop.checkTray();
  EXPECT_EQ(desktop.mode(), DesktopUi::Mode::tray);
  // When the tray returns, the window is hidden, not destroyed, so fallbackWindow() is still
  // non-null.
  EXPECT_FALSE(desktop.fallbackWindow()->isVisible());
}

}  // namespace
}  // namespace lumivane::ui::test
