// The desktop's face on a real X server through Qt's xcb platform: a real XEmbed tray host
// (trayer) or none, real clicks, and pictures of the screen as a person sees it.

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/Xvfb.hpp"
#include "ui/DesktopUi.hpp"
#include "ui/FallbackWindow.hpp"
#include "ui/SettingsWindow.hpp"
#include "ui/StatusMenu.hpp"
#include "ui/UiFixture.hpp"

namespace lumivane::ui::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Waits on what other processes do (the X server, the tray host), with a deadline generous
// enough for a loaded machine.
bool waitFor(const std::function<bool()>& done) {
  return lumivane::testing::spinUntil(done, 30);
}

// What a command prints on its standard output; empty when it could not run.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::string pathOf(const std::string& program) {
  std::string path = capture("command -v " + program);
  while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
    path.pop_back();
  return path;
}

bool haveTools() {
  for (const char* tool : {"Xvfb", "trayer", "xdotool", "xwininfo"})
    if (pathOf(tool).empty()) return false;
  return true;
}

// This process's X server, and its widgets application drawing on it through the xcb platform.
// The platform is fixed when the application is made, so these tests live in a binary of their
// own; the application goes before the server does, inside the test run.
class XServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!haveTools()) return;
    server_ = std::make_unique<lumivane::testing::Xvfb>("1280x800x24");
    if (server_->name().empty()) return;
    ::setenv("DISPLAY", server_->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Without a session bus Qt docks its icon by XEmbed, the protocol of the host under test.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    app_ = &uiApp();
  }
  void TearDown() override {
    delete app_;
    server_.reset();
  }
  static bool ready() {
    return QGuiApplication::platformName() == "xcb" && !QGuiApplication::screens().isEmpty();
  }

 private:
  std::unique_ptr<lumivane::testing::Xvfb> server_;
  QApplication* app_ = nullptr;
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new XServerEnvironment);

// A real tray host on the display: trayer, docked at the top right.
class TrayHost {
 public:
  TrayHost()
      : process_({pathOf("trayer"), "--edge", "top", "--align", "right", "--widthtype", "request",
                  "--height", "32", "--transparent", "false", "--SetDockType", "false"},
                 {}) {}
  bool started() const { return process_.started(); }
  // The host's panel window, once it has one; 0 until then.
  unsigned long panel() {
    std::smatch m;
    const std::string tree = capture("xwininfo -root -tree");
    static const std::regex line(R"((0x[0-9a-f]+) "panel": \("panel" "trayer"\))");
    return std::regex_search(tree, m, line) ? std::stoul(m[1], nullptr, 16) : 0;
  }
  // Whether `window` sits inside the host's panel.
  bool holds(unsigned long window) {
    const unsigned long p = panel();
    if (p == 0 || window == 0) return false;
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx ", window);
    return capture("xwininfo -id " + std::to_string(p) + " -tree").find(id) != std::string::npos;
  }
  // Each test starts from a display without a tray.
  ~TrayHost() {
    if (!started()) return;
    stop();
    EXPECT_TRUE(waitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
  }
  void stop() {
    process_.signal(SIGTERM);
    process_.waitForExit(10);
  }

 private:
  lumivane::test::ChildProcess process_;
};

// The X window of the tray icon (Qt's own widget for it), 0 while there is none.
unsigned long trayIconWindow() {
  for (QWidget* w : QApplication::allWidgets())
    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
      return static_cast<unsigned long>(w->winId());
  return 0;
}

// Where the X server shows `window` on the screen. Qt cannot tell for its tray icon: the host
// moved that window into its own.
QRect onScreen(unsigned long window) {
  const std::string info = capture("xwininfo -id " + std::to_string(window));
  auto field = [&](const std::string& name) {
    std::smatch m;
    return std::regex_search(info, m, std::regex(name + R"(:\s+(-?\d+))")) ? std::stoi(m[1]) : -1;
  };
  return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
               field("Height"));
}

// Whether the X server shows `window` (mapped, with every ancestor mapped).
bool viewable(QWidget* window) {
  return window->isVisible() &&
         capture("xwininfo -id " + std::to_string(window->winId())).find("Map State: IsViewable") !=
             std::string::npos;
}

class TrayHostTest : public UiFixture {
 protected:
  void SetUp() override {
    if (!XServerEnvironment::ready())
      GTEST_SKIP() << "Xvfb, trayer, xdotool or xwininfo is missing, or the X server did not "
                      "start (scripts/deps.sh installs them)";
  }

  std::unique_ptr<DesktopUi> makeDesktop() {
    return std::make_unique<DesktopUi>(*bridge, DesktopUi::Options{.checkForUpdates = {},
                                                                   .drainOwnSecureInput = {},
                                                                   .quit = [] {},
                                                                   .trayAvailable = {},
                                                                   .trayPollInterval = 100});
  }

  static QImage screenImage(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
  }

  // Saves what the screen shows inside `area` (grown by a margin), for people to look at.
  void saveScreen(QRect area, const std::string& name) {
    settle();
    QScreen* screen = QGuiApplication::primaryScreen();
    area = area.adjusted(-24, -24, 24, 24).intersected(screen->geometry());
    const char* dir = std::getenv("LUMIVANE_SCREENSHOT_DIR");
    const QString folder = dir && *dir ? QString(dir) : QDir::current().filePath("screens");
    QDir().mkpath(folder);
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    ASSERT_TRUE(shot.save(folder + "/" + QString::fromStdString(name) + ".png"));
  }

  // Waits until the X server shows `window` and has drawn it.
  static bool shown(QWidget* window) {
    return waitFor([&] {
      return window->windowHandle() && window->windowHandle()->isExposed() && viewable(window);
    });
  }

  // Every row widget of the fallback window lies inside it and has the room its text asks for,
  // the window lies on the screen, and nothing is drawn into its right margin (a glyph there
  // is one cut off at the edge).
  static void expectNothingClipped(FallbackWindow* window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_TRUE(screen->geometry().contains(window->frameGeometry()))
        << "the window reaches past the screen";
    for (QWidget* row : window->rowWidgets()) {
      if (!row) continue;
      const QRect inWindow(row->mapTo(window, QPoint(0, 0)), row->size());
      std::string text;
      if (auto* label = qobject_cast<QLabel*>(row)) text = label->text().toStdString();
      if (auto* button = qobject_cast<QAbstractButton*>(row)) text = button->text().toStdString();
      EXPECT_TRUE(window->rect().contains(inWindow)) << text << " lies outside its window";
      auto* label = qobject_cast<QLabel*>(row);
      if (label && label->wordWrap())
        EXPECT_GE(row->height(), row->heightForWidth(row->width())) << text << " is cut short";
      else
        EXPECT_GE(row->width(), row->sizeHint().width()) << text << " is cut short";
    }
    const QRect area = window->geometry();
    const QImage image =
        screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    const QRgb background = window->palette().color(QPalette::Window).rgb();
    const int margin = window->layout()->contentsMargins().right();
    ASSERT_GT(margin, 1);
    int inked = 0;
    for (int x = image.width() - margin + 1; x < image.width(); ++x)
      for (int y = 0; y < image.height(); ++y)
        inked += image.pixel(x, y) != background;
    EXPECT_EQ(inked, 0) << "something is drawn into the window's right margin";
  }
};

TEST_F(TrayHostTest, TheIconDocksInARealTrayAndItsMenuOpensOnAClick) {
  TrayHost host;
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
      << "Qt never saw trayer's tray";

  auto desktop = makeDesktop();
  desktop->show();
  EXPECT_EQ(desktop->mode(), DesktopUi::Mode::tray);
  EXPECT_TRUE(logged("Desktop: showing the status icon in the system tray."));
  EXPECT_EQ(desktop->fallbackWindow(), nullptr);
  ASSERT_TRUE(waitFor([&] { return host.holds(trayIconWindow()); }))
      << "the icon was not embedded in the tray";

  // The docked icon is redrawn in each of its forms.
  struct Form {
    std::string name;
    std::function<void()> arrange;
  };
  const std::vector<Form> forms = {
      {"warning", [] {}},
      {"idle",
       [this] {
         engine().setPskPassphrase("correct horse");
         engine().setPskEnabled(true);
       }},
      {"connected",
       [this] {
         peer().lifecycle().published.connectionStatus.set("Connected");
         peer().connections().published.activeConnectionCount.set(1);
       }},
  };
  std::vector<QImage> drawn;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    form.arrange();
    settle();
    const QRect icon = onScreen(trayIconWindow());
    ASSERT_TRUE(icon.isValid());
    for (const QImage& earlier : drawn)
      EXPECT_TRUE(waitFor([&] { return screenImage(icon) != earlier; }))
          << "the tray still shows an earlier form";
    drawn.push_back(screenImage(icon));
    saveScreen(onScreen(host.panel()), "x11-tray-icon-" + form.name);
  }

  // Either button opens the menu: the right one as the icon's context menu, the left one
  // because there is no main window to show.
  QMenu* menu = desktop->statusMenu().menu();
  for (const int button : {1, 3}) {
    SCOPED_TRACE("mouse button " + std::to_string(button));
    const QRect icon = onScreen(trayIconWindow());
    ASSERT_TRUE(icon.isValid());
    const QPoint centre = icon.center();
    ASSERT_EQ(lumivane::testing::run({"xdotool", "mousemove", std::to_string(centre.x()),
                                      std::to_string(centre.y()), "click", std::to_string(button)}),
              0);
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }) && shown(menu))
        << "the menu did not open";
    EXPECT_THAT(rendered(menu), Contains("Start Sharing"));
    EXPECT_THAT(rendered(menu), Contains("Quit"));
    // Every row is on the screen, not pushed past its edge by the tray's corner.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (QAction* action : menu->actions()) {
      const QRect row(menu->mapToGlobal(menu->actionGeometry(action).topLeft()),
                      menu->actionGeometry(action).size());
      EXPECT_TRUE(screen.contains(row)) << action->text().toStdString() << " is off the screen";
    }
    if (button == 3) saveScreen(menu->geometry().united(icon), "x11-tray-menu-open");
    menu->hide();
    ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); }));
  }
}

TEST_F(TrayHostTest, WithoutATrayHostTheWindowAppearsAndYieldsToATrayThatArrives) {
  auto desktop = makeDesktop();
  desktop->show();
  EXPECT_EQ(desktop->mode(), DesktopUi::Mode::window);
  EXPECT_TRUE(logged("Desktop: no system tray; showing the Lumivane window instead."));
  FallbackWindow* window = desktop->fallbackWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(shown(window)) << "the fallback window never appeared on the screen";
  expectNothingClipped(window);
  saveScreen(window->frameGeometry(), "x11-fallback-window");

  // The longest rows come and go with the engine's state; the window keeps fitting them.
  peer().lifecycle().published.isRunning.set(true);
  peer().lifecycle().published.connectionStatus.set("Connected");
  peer().connections().published.activeConnectionCount.set(2);
  peer().connections().published.connectedPeerIds.set({"A", "B", "C"});
  peer().trust().published.peersNeedingRebuild.set({{"f", "attic"}});
  peer().capture().published.inputCaptureReason.set("XInput2 is missing");
  peer().capture().published.accessibilityGranted.set(false);
  peer().identity().published.tlsIdentityUnavailable.set(true);
  peer().reclaim().published.secureInputWarning.set(std::string("held by a password prompt"));
  settle();
  ASSERT_TRUE(waitFor([&] { return window->rowWidgets().size() == window->rows().size(); }));
  ASSERT_TRUE(shown(window));
  settle();
  expectNothingClipped(window);
  saveScreen(window->frameGeometry(), "x11-fallback-window-warnings");

  // A line of any length wraps on the screen, and the window follows the desktop's font.
  peer().reclaim().published.secureInputWarning.set("held by " + std::string(60, 'x') + " " +
                                                    std::string(200, 'y') + " and more");
  settle();
  ASSERT_TRUE(shown(window));
  settle();
  {
    SCOPED_TRACE("a long warning");
    expectNothingClipped(window);
  }
  saveScreen(window->frameGeometry(), "x11-fallback-window-long-warning");
  peer().reclaim().published.secureInputWarning.set(std::string("held by a password prompt"));
  const QFont before = QApplication::font();
  QFont bigger = before;
  bigger.setPointSizeF(before.pointSizeF() * 1.6);
  QApplication::setFont(bigger);
  settle();
  ASSERT_TRUE(shown(window));
  settle();
  {
    SCOPED_TRACE("a bigger font");
    expectNothingClipped(window);
  }
  saveScreen(window->frameGeometry(), "x11-fallback-window-bigger-font");
  QApplication::setFont(before);
  settle();

  TrayHost host;
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(waitFor([&] { return desktop->mode() == DesktopUi::Mode::tray; }));
  EXPECT_TRUE(waitFor([&] { return !viewable(window); }));
  EXPECT_TRUE(waitFor([&] { return host.holds(trayIconWindow()); }));
}

TEST_F(TrayHostTest, WhenTheTrayGoesAwayTheWindowAppearsAndTheIconReturnsWithIt) {
  auto host = std::make_unique<TrayHost>();
  ASSERT_TRUE(host->started());
  ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  auto desktop = makeDesktop();
  desktop->show();
  ASSERT_EQ(desktop->mode(), DesktopUi::Mode::tray);
  ASSERT_TRUE(waitFor([&] { return host->holds(trayIconWindow()); }));

  host->stop();
  ASSERT_TRUE(waitFor([&] { return desktop->mode() == DesktopUi::Mode::window; }))
      << "the lost tray went unnoticed";
  EXPECT_TRUE(logged("Desktop: the system tray went away; showing the Lumivane window instead."));
  ASSERT_TRUE(shown(desktop->fallbackWindow()));
  // The orphaned icon does not linger on the bare screen.
  EXPECT_EQ(trayIconWindow(), 0u);

  host = std::make_unique<TrayHost>();
  ASSERT_TRUE(waitFor([&] { return desktop->mode() == DesktopUi::Mode::tray; }));
  EXPECT_TRUE(waitFor([&] { return host->holds(trayIconWindow()); }))
      << "the icon did not dock in the new tray";
  EXPECT_TRUE(waitFor([&] { return !viewable(desktop->fallbackWindow()); }));
}

// The settings window in both states of each section that shows or words itself by the
// engine's state.
TEST_F(TrayHostTest, SettingsWindowScreens) {
  machine.system.interfaces = {{"enp3s0", "192.168.1.10", true, 24},
                               {"wlan0", "10.0.0.5", true, 24},
                               {"tun0", "100.64.0.2", true, 32}};
  struct Case {
    std::string name;
    bool passphrase, dim;
    std::set<std::string> interfaces;
    std::vector<std::string> peers;
  };
  const std::vector<Case> cases = {
      {"x11-settings-passphrase-off-dim-on-all-interfaces", false, true, {}, {}},
      {"x11-settings-passphrase-on-dim-off-restricted-unplaced",
       true,
       false,
       {"wlan0"},
       {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine().setPskEnabled(c.passphrase);
    engine().setPskPassphrase(c.passphrase ? "secret" : "");
    engine().setDimDisplay(c.dim, 0.42);
    engine().setAllowedNetworkInterfaces(c.interfaces);
    peer().connections().published.connectedPeerIds.set(c.peers);
    SettingsWindow window(*bridge, [] {});
    window.show();
    // An unplaced peer opens the editor over the form; it is closed to show the marked button.
    if (!c.peers.empty()) window.setLayoutEditorShown(false);
    ASSERT_TRUE(shown(&window));
    EXPECT_EQ(window.passphraseField()->isVisible(), c.passphrase);
    EXPECT_EQ(window.dimRow()->isVisible(), c.dim);
    EXPECT_THAT(window.interfacesFooter()->text().toStdString(),
                HasSubstr(c.interfaces.empty() ? "All interfaces allowed." : "Restricted to"));
    // Every label of the form has the room its text asks for.
    for (QLabel* label : window.form()->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->wordWrap()) {
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
      }
    }
    saveScreen(window.frameGeometry(), c.name);
  }
}

}  // namespace
}  // namespace lumivane::ui::test
