#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "core/shell/MenuModel.hpp"
#include "ui/EngineBridge.hpp"

class QSystemTrayIcon;
class QMessageBox;

namespace lumivane::ui {

class StatusMenu;
class FallbackWindow;
class SettingsWindow;

// The program's face on the desktop: the status icon and its menu in the system tray, or,
// where there is no tray, a small window with the same lines and commands; the settings
// window; the About box. It performs the menu's commands.
class DesktopUi : public QObject {
  Q_OBJECT

 public:
  enum class Mode { none, tray, window };

  struct Options {
    // "Check for Updates…".
    std::function<void()> checkForUpdates;
    // Releases any keyboard hold of our own secret field.
    std::function<void()> drainOwnSecureInput;
    // Ends the program ("Quit"); by default the application's quit.
    std::function<void()> quit;
    // Whether the desktop offers a system tray now; by default Qt's answer.
    std::function<bool()> trayAvailable;
    // How often a lost or new tray is looked for, in milliseconds.
    int trayPollInterval = 3000;
  };

  DesktopUi(EngineBridge& bridge, Options options, QObject* parent = nullptr);
  ~DesktopUi() override;

  // Shows the tray icon or the fallback window, and keeps watching for the tray.
  void show();
  void perform(MenuAction action);

  Mode mode() const { return mode_; }
  StatusMenu& statusMenu() { return *menu_; }
  FallbackWindow* fallbackWindow() const;
  SettingsWindow& settingsWindow();
  QSystemTrayIcon* trayIcon() const { return tray_; }
  QMessageBox* aboutBox() const;
  // The tray icon's form as last drawn.
  IconForm iconForm() const { return iconForm_; }

  // Looks for the tray once (the watch timer calls it).
  void checkTray();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void useTray();
  void useWindow(const std::string& why);
  void refreshIcon();
  void openSettings();
  void showAbout();

  EngineBridge& bridge_;
  Options options_;
  Mode mode_ = Mode::none;
  std::unique_ptr<StatusMenu> menu_;
  QSystemTrayIcon* tray_ = nullptr;
  std::unique_ptr<FallbackWindow> fallback_;
  std::unique_ptr<SettingsWindow> settings_;
  QPointer<QMessageBox> about_;
  QTimer trayWatch_;
  IconForm iconForm_ = IconForm::idle;
};

}  // namespace lumivane::ui
