/*
 * Runs the desktop presence. It shows a system-tray icon with the status menu when a tray exists,
 * or a fallback window otherwise, and re-checks on a timer so it can switch either way while
 * running. The tray and the window both send menu choices to `perform`, which turns them into
 * bridge calls or opens windows. The settings window and the about box are created on first
 * request. The icon and tooltip are rebuilt whenever the bridge's menu state changes or the
 * application palette changes.
 */
#include "ui/DesktopUi.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QUrl>

#include "ui/FallbackWindow.hpp"
#include "ui/SettingsWindow.hpp"
#include "ui/StatusIcons.hpp"
#include "ui/StatusMenu.hpp"

namespace lumivane::ui {

DesktopUi::DesktopUi(EngineBridge& bridge, Options options, QObject* parent)
    : QObject(parent), bridge_(bridge), options_(std::move(options)) {
  // Either option may be left empty by the caller; these defaults let later code call both without
  // checking.
  if (!options_.quit) options_.quit = [] { QCoreApplication::quit(); };
  if (!options_.trayAvailable)
    options_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  // One menu serves both the tray's context menu and its left click.
  menu_ = std::make_unique<StatusMenu>(bridge_, [this](MenuAction a) { perform(a); });
  connect(&bridge_, &EngineBridge::menuStateChanged, this, &DesktopUi::refreshIcon);
  connect(&trayWatch_, &QTimer::timeout, this, &DesktopUi::checkTray);
  // A palette change is how a switch between light and dark panels reaches us.
  qApp->installEventFilter(this);
}

DesktopUi::~DesktopUi() {
  // The filter is removed first so that no palette event reaches this object while it is being
  // torn down; `tray_` has no parent and is deleted by hand.
  qApp->removeEventFilter(this);
  delete tray_;
}

FallbackWindow* DesktopUi::fallbackWindow() const {
  return fallback_.get();
}

QMessageBox* DesktopUi::aboutBox() const {
  return about_.data();
}

SettingsWindow& DesktopUi::settingsWindow() {
  // Built on first use and kept for the object's lifetime, so its state survives closing it.
  if (!settings_)
    settings_ = std::make_unique<SettingsWindow>(bridge_, options_.drainOwnSecureInput);
  return *settings_;
}

void DesktopUi::show() {
  // Decides the mode at once, then polls so that a tray appearing or vanishing later still
  // switches modes.
  checkTray();
  trayWatch_.start(options_.trayPollInterval);
}

void DesktopUi::checkTray() {
  const bool available = options_.trayAvailable();
  // Acts only when the mode must change, so polls with unchanged availability do nothing; the log
  // message tells a tray that vanished apart from one that never existed.
  if (available && mode_ != Mode::tray) {
    useTray();
  } else if (!available && mode_ != Mode::window) {
    useWindow(mode_ == Mode::tray ? "Desktop: the system tray went away; showing the Lumivane "
                                    "window instead."
                                  : "Desktop: no system tray; showing the Lumivane window "
                                    "instead.");
  }
}

void DesktopUi::useTray() {
  mode_ = Mode::tray;
  // The icon is created once; switching to the window only hides it, so it is reused here.
  if (!tray_) {
    tray_ = new QSystemTrayIcon;
    tray_->setContextMenu(menu_->menu());
    // A left click opens the same menu: there is no main window to show.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::Trigger) menu_->menu()->popup(QCursor::pos());
    });
  }
  refreshIcon();
  tray_->show();
  if (fallback_) fallback_->hide();
  bridge_.debugLog("Desktop: showing the status icon in the system tray.");
}

void DesktopUi::useWindow(const std::string& why) {
  mode_ = Mode::window;
  if (tray_) tray_->hide();
  if (!fallback_)
    fallback_ = std::make_unique<FallbackWindow>(bridge_, [this](MenuAction a) { perform(a); });
  fallback_->show();
  bridge_.debugLog(why);
}

void DesktopUi::refreshIcon() {
  const MenuState state = bridge_.menuState();
  // iconForm_ is kept current even without a tray icon to draw.
  iconForm_ = lumivane::iconForm(state);
  if (!tray_) return;
  tray_->setIcon(statusIcon(iconForm_, panelIsDark()));
  const std::string warning = warningSummary(state);
  // A non-empty warning summary replaces the connection status in the tooltip.
  tray_->setToolTip(QString::fromStdString(
      warning.empty() ? "Lumivane \u2014 " + state.connectionStatus : warning));
}

bool DesktopUi::eventFilter(QObject* watched, QEvent* event) {
  // Never swallows events; it only observes the palette change and passes the event on.
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) refreshIcon();
  return QObject::eventFilter(watched, event);
}

void DesktopUi::openSettings() {
  SettingsWindow& window = settingsWindow();
  window.show();
  window.raise();
  window.activateWindow();
}

void DesktopUi::showAbout() {
  // The box deletes itself when closed (WA_DeleteOnClose), so it is rebuilt on the next request.
  if (!about_) {
    about_ = new QMessageBox;
    about_->setAttribute(Qt::WA_DeleteOnClose);
    about_->setWindowTitle("About Lumivane");
    about_->setIconPixmap(statusIcon(IconForm::connected, false).pixmap(64, 64));
    about_->setTextFormat(Qt::RichText);
    about_->setText(QString("<b>Lumivane</b><br>Version %1")
                        .arg(QString::fromStdString(bridge_.menuState().version).toHtmlEscaped()));
    about_->setInformativeText(
        "<p style=\"font-size: 11pt; white-space: pre;\">One keyboard. One mouse. Every "
        "computer.</p>");
    about_->setStandardButtons(QMessageBox::Ok);
  }
  about_->show();
  about_->raise();
  about_->activateWindow();
}

void DesktopUi::perform(MenuAction action) {
  switch (action) {
    case MenuAction::none:
      return;
    // All three actions lead to the same settings window.
    case MenuAction::configurePassphrase:
    case MenuAction::configureLayout:
    case MenuAction::openSettings:
      openSettings();
      return;
    case MenuAction::displayLayout:
      // The layout-editor request is set on the bridge before the settings window is shown.
      bridge_.setShowLayoutEditorRequest(true);
      openSettings();
      return;
    case MenuAction::openLog:
      // Does nothing when there is no current log file.
      if (auto path = bridge_.menuState().currentLogPath)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*path)));
      return;
    case MenuAction::startSharing:
      bridge_.start();
      return;
    case MenuAction::stopSharing:
      bridge_.stopByUser();
      return;
    case MenuAction::endRemoteSession:
      bridge_.recall();
      return;
    case MenuAction::resetTrustedPeers:
      bridge_.resetTrustedPeers();
      return;
    case MenuAction::toggleStartAtLogin:
      bridge_.toggleStartAtLogin();
      return;
    case MenuAction::checkForUpdates:
      if (options_.checkForUpdates) options_.checkForUpdates();
      return;
    case MenuAction::about:
      showAbout();
      return;
    case MenuAction::quit:
      // Always callable: the constructor installs a default when none was given.
      options_.quit();
      return;
  }
}

}  // namespace lumivane::ui
