#include "ui/HeadsUpWindows.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/QtApp.hpp"
#include "support/Xvfb.hpp"

// Xlib's macros clash with Qt and gtest names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// The heads-up windows and the dim overlays on a real X server, with and without a
// compositing manager, looked at the way the user meets them: where they are, what the screen
// shows through them, where a click lands and who keeps the keyboard focus.
namespace lumivane::ui {
namespace {

using lumivane::testing::spinUntil;
using lumivane::testing::Xvfb;

// The X server of this process: a 3200×1080 screen. Qt draws on it through its X11 platform,
// so the application object is made only after the server is up.
constexpr int kScreenW = 3200;
constexpr int kScreenH = 1080;

Xvfb* server() {
  // Destroyed at exit, so that the server never outlives the tests.
  static std::unique_ptr<Xvfb> xvfb = []() -> std::unique_ptr<Xvfb> {
    if (lumivane::testing::run({"sh", "-c", "command -v Xvfb && command -v xrandr"}) != 0)
      return nullptr;
    auto s =
        std::make_unique<Xvfb>(std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24");
    if (s->name().empty()) return nullptr;
    ::setenv("DISPLAY", s->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "lumivane-desktop-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    return s;
  }();
  return xvfb.get();
}

// An ordinary client of the same server: the window below the heads-up windows, which holds
// the keyboard focus and sees the clicks that pass through them.
class Client {
 public:
  explicit Client(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Client() {
    if (d_) XCloseDisplay(d_);
  }
  Display* d() const { return d_; }
  ::Window root() const { return DefaultRootWindow(d_); }

  // A white window over the whole screen, mapped and focused.
  ::Window openBackdrop() {
    ::Window w = XCreateSimpleWindow(d_, root(), 0, 0, kScreenW, kScreenH, 0, 0,
                                     WhitePixel(d_, DefaultScreen(d_)));
    XSelectInput(d_, w, ButtonPressMask | StructureNotifyMask | ExposureMask);
    XMapRaised(d_, w);
    XSync(d_, False);
    XEvent e;
    while (!XCheckTypedWindowEvent(d_, w, MapNotify, &e))
      usleep(1000);
    XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    XSync(d_, False);
    return w;
  }
  ::Window focus() const {
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w;
  }
  // Clicks at (x, y) on the screen as a real mouse would.
  void click(int x, int y) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, CurrentTime);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XSync(d_, False);
  }
  void movePointer(int x, int y) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, CurrentTime);
    XSync(d_, False);
  }
  // Whether `w` received a button press at (x, y) of the screen.
  bool pressArrivesAt(::Window w, int x, int y) {
    return spinUntil(
        [&] {
          XEvent e;
          while (XCheckTypedWindowEvent(d_, w, ButtonPress, &e))
            if (e.xbutton.x_root == x && e.xbutton.y_root == y) return true;
          return false;
        },
        5);
  }
  struct Placed {
    QRect frame;
    bool viewable = false;
    bool overrideRedirect = false;
    int depth = 0;
  };
  Placed placed(QWidget* window) const { return placed(static_cast<::Window>(window->winId())); }
  bool viewable(::Window id) const { return placed(id).viewable; }
  Placed placed(::Window id) const {
    XWindowAttributes a{};
    // A window destroyed meanwhile is an error reply, not a reason to stop the test.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSync(d_, False);
    const bool found = XGetWindowAttributes(d_, id, &a) != 0;
    XSync(d_, False);
    XSetErrorHandler(previous);
    if (!found) return {};
    return {QRect(a.x, a.y, a.width, a.height), a.map_state == IsViewable,
            a.override_redirect == True, a.depth};
  }
  // The order of the top-level windows, bottom first.
  std::vector<::Window> stacking() const {
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(d_, root(), &r, &parent, &children, &n);
    std::vector<::Window> out(children, children + n);
    if (children) XFree(children);
    return out;
  }
  bool above(QWidget* window, ::Window other) const {
    const auto order = stacking();
    const auto mine = std::find(order.begin(), order.end(), static_cast<::Window>(window->winId()));
    const auto theirs = std::find(order.begin(), order.end(), other);
    return mine != order.end() && theirs != order.end() && mine > theirs;
  }
  // The colour on screen at (x, y), as the user sees it.
  QColor pixel(int x, int y) const {
    XImage* image = XGetImage(d_, root(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return QColor(static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                  static_cast<int>(p & 0xff));
  }

 private:
  Display* d_;
};

// Each colour channel within `tolerance` of the expected one.
::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 6) {
  const int dr = std::abs(actual.red() - expected.red());
  const int dg = std::abs(actual.green() - expected.green());
  const int db = std::abs(actual.blue() - expected.blue());
  if (dr <= tolerance && dg <= tolerance && db <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << actual.name().toStdString() << ", expected " << expected.name().toStdString();
}

// `over` laid on white at `alpha`.
QColor onWhite(double r, double g, double b, double alpha) {
  const auto mix = [&](double c) {
    return static_cast<int>(std::lround(255 * (c * alpha + (1 - alpha))));
  };
  return QColor(mix(r), mix(g), mix(b));
}

const QColor kWhite(255, 255, 255);
const QColor kIndicatorOpaque = onWhite(0.05, 0.35, 0.85, 1);
const QColor kIndicatorTranslucent = onWhite(0.05, 0.35, 0.85, 0.88);
const QColor kBannerOpaque = onWhite(0.85, 0.45, 0.05, 1);
const QColor kBannerTranslucent = onWhite(0.85, 0.45, 0.05, 0.92);

class HeadsUpOnX11 : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!server())
      GTEST_SKIP() << "Xvfb or xrandr is not installed (scripts/deps.sh installs them)";
    if (composited()) {
      if (access("/usr/bin/xcompmgr", X_OK) != 0)
        GTEST_SKIP() << "xcompmgr is not installed (scripts/deps.sh installs it); the "
                        "compositing case cannot run";
      compositor_ = std::make_unique<test::ChildProcess>(
          std::vector<std::string>{"/usr/bin/xcompmgr", "-d", server()->name()},
          std::map<std::string, std::optional<std::string>>{});
      ASSERT_TRUE(spinUntil([] { return HeadsUpWindows::compositingManagerRunning(); }))
          << "xcompmgr did not take the compositing selection";
    } else {
      ASSERT_FALSE(HeadsUpWindows::compositingManagerRunning())
          << "a compositing manager is left over from another test";
    }
    client_ = std::make_unique<Client>(server()->name());
    ASSERT_NE(client_->d(), nullptr);
    backdrop_ = client_->openBackdrop();
    windows_ =
        std::make_unique<HeadsUpWindows>([this](const std::string& l) { log_.push_back(l); });
  }
  void TearDown() override {
    windows_.reset();
    if (client_ && backdrop_) XDestroyWindow(client_->d(), backdrop_);
    client_.reset();
    if (compositor_) {
      compositor_->signal(SIGTERM);
      compositor_->waitForExit(10);
      ASSERT_TRUE(spinUntil([] { return !HeadsUpWindows::compositingManagerRunning(); }));
    }
    lumivane::testing::drainQueuedEvents();
  }

  bool composited() const { return GetParam(); }
  std::string mode() const { return composited() ? "" : "-no-compositor"; }

  // Waits until `window` is on screen at `frame`, drawn.
  void expectShownAt(QWidget* window, const QRect& frame) {
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] {
      const auto p = client_->placed(window);
      return p.viewable && p.frame == frame;
    })) << "at "
        << client_->placed(window).frame.x() << "," << client_->placed(window).frame.y() << " "
        << client_->placed(window).frame.width() << "x" << client_->placed(window).frame.height();
    const auto p = client_->placed(window);
    EXPECT_TRUE(p.overrideRedirect) << "a managed window would get a task-bar entry";
    EXPECT_EQ(p.depth, composited() ? 32 : 24);
    EXPECT_TRUE(client_->above(window, backdrop_));
  }
  // Waits until the screen at (x, y) shows `colour`.
  ::testing::AssertionResult showsAt(int x, int y, const QColor& colour) {
    spinUntil([&] { return near(client_->pixel(x, y), colour); }, 5);
    return near(client_->pixel(x, y), colour);
  }
  void expectGone(QWidget* window) {
    if (!window) return;
    EXPECT_TRUE(spinUntil([&] { return !client_->placed(window).viewable; }));
  }
  // A picture of the whole X screen for people to look at (LUMIVANE_SCREENSHOT_DIR, else the
  // working directory's "screens").
  void saveScreenshot(const std::string& name) {
    lumivane::testing::drainQueuedEvents();
    const char* dir = std::getenv("LUMIVANE_SCREENSHOT_DIR");
    const QString folder = dir && *dir ? QString(dir) : QDir::current().filePath("screens");
    QDir().mkpath(folder);
    const std::string path = (folder + "/" + QString::fromStdString(name) + ".png").toStdString();
    EXPECT_EQ(
        lumivane::testing::run({"import", "-display", server()->name(), "-window", "root", path}),
        0)
        << "imagemagick's import could not grab the screen";
  }

  std::unique_ptr<test::ChildProcess> compositor_;
  std::unique_ptr<Client> client_;
  ::Window backdrop_ = 0;
  std::vector<std::string> log_;
  std::unique_ptr<HeadsUpWindows> windows_;
};

TEST_P(HeadsUpOnX11, TheIndicatorSitsTopCentreTakesNoFocusAndLetsClicksThrough) {
  windows_->showSenderIndicator("Controlling bravo");
  // 12 below the top, centred on the one display.
  const QRect frame(kScreenW / 2 - 115, 12, 230, 34);
  expectShownAt(windows_->senderIndicatorWindow(), frame);
  EXPECT_EQ(windows_->senderIndicatorLabel()->text(), "Controlling bravo");
  // Blue inside, the window below at the rounded corners.
  EXPECT_TRUE(showsAt(frame.x() + 115, frame.y() + 4,
                      composited() ? kIndicatorTranslucent : kIndicatorOpaque));
  EXPECT_TRUE(showsAt(frame.x() + 1, frame.y() + 1, kWhite));
  EXPECT_TRUE(showsAt(frame.right() - 1, frame.bottom() - 1, kWhite));
  saveScreenshot("sender-indicator" + mode());

  EXPECT_EQ(client_->focus(), backdrop_);
  client_->click(frame.center().x(), frame.center().y());
  EXPECT_TRUE(client_->pressArrivesAt(backdrop_, frame.center().x(), frame.center().y()));

  // The same window shows a flash, then goes.
  QWidget* window = windows_->senderIndicatorWindow();
  windows_->flashError("Connection to a machine with a very long host name failed");
  EXPECT_EQ(windows_->senderIndicatorWindow(), window);
  EXPECT_EQ(windows_->senderIndicatorLabel()->text(),
            "Connection to a machine with a very long host name failed");
  EXPECT_FALSE(windows_->senderIndicatorLabel()->wordWrap());
  expectShownAt(window, frame);
  windows_->hideSenderIndicator();
  expectGone(window);
  EXPECT_EQ(client_->focus(), backdrop_);
}

TEST_P(HeadsUpOnX11, TheBannerSitsUnderThePointerAndEndsLongTextsInAnEllipsis) {
  windows_->showInputDegradedBanner(
      "\u2328\ufe0f Keyboard blocked on alpha (likely Password Manager)");
  const QRect frame(kScreenW / 2 - 230, 56, 460, 38);
  expectShownAt(windows_->inputDegradedBannerWindow(), frame);
  EXPECT_TRUE(
      showsAt(frame.x() + 230, frame.y() + 3, composited() ? kBannerTranslucent : kBannerOpaque));
  EXPECT_TRUE(showsAt(frame.x() + 1, frame.y() + 1, kWhite));
  saveScreenshot("input-degraded-banner" + mode());

  client_->click(frame.x() + 20, frame.center().y());
  EXPECT_TRUE(client_->pressArrivesAt(backdrop_, frame.x() + 20, frame.center().y()));
  EXPECT_EQ(client_->focus(), backdrop_);

  const std::string longText =
      "\u2328\ufe0f Keyboard blocked on a-machine-whose-host-name-goes-on-and-on-and-on.local "
      "(likely Some Password Manager With A Long Name)";
  windows_->showInputDegradedBanner(longText);
  const QString shown = windows_->inputDegradedBannerLabel()->text();
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8("\u2026"))) << shown.toStdString();
  EXPECT_LE(windows_->inputDegradedBannerLabel()->fontMetrics().horizontalAdvance(shown), 428);
  expectShownAt(windows_->inputDegradedBannerWindow(), frame);

  windows_->hideInputDegradedBanner();
  expectGone(windows_->inputDegradedBannerWindow());
}

TEST_P(HeadsUpOnX11, DimmingLaysBlackOverEveryDisplayOnlyWhereItCanBeSeenThrough) {
  windows_->showSenderIndicator("Controlling bravo");
  windows_->dimDisplays(0.3);
  windows_->dimDisplays(0.3);  // twice: still one overlay per display
  const auto screens = QGuiApplication::screens();
  if (!composited()) {
    EXPECT_TRUE(windows_->dimOverlayWindows().empty());
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const std::string& l) {
                              return l.find("no compositing manager") != std::string::npos;
                            }),
              2);
    EXPECT_TRUE(showsAt(100, 500, kWhite)) << "a display blacked out is not a dimmed one";
    return;
  }
  ASSERT_EQ(windows_->dimOverlayWindows().size(), static_cast<std::size_t>(screens.size()));
  for (qsizetype i = 0; i < screens.size(); ++i)
    expectShownAt(windows_->dimOverlayWindows()[static_cast<std::size_t>(i)],
                  screens[i]->geometry());
  // 70 % black: 30 % of the white below stays; the overlays lie above the indicator too.
  EXPECT_TRUE(showsAt(100, 500, onWhite(0, 0, 0, 0.7)));
  EXPECT_TRUE(client_->above(windows_->dimOverlayWindows().front(),
                             static_cast<::Window>(windows_->senderIndicatorWindow()->winId())));
  saveScreenshot("dimmed-display");

  client_->click(100, 500);
  EXPECT_TRUE(client_->pressArrivesAt(backdrop_, 100, 500));
  EXPECT_EQ(client_->focus(), backdrop_);

  std::vector<::Window> overlays;
  for (const auto& overlay : windows_->dimOverlayWindows())
    overlays.push_back(static_cast<::Window>(overlay->winId()));
  windows_->removeDimming();
  EXPECT_TRUE(windows_->dimOverlayWindows().empty());
  for (::Window overlay : overlays)
    EXPECT_TRUE(spinUntil([&] { return !client_->viewable(overlay); }));
  EXPECT_TRUE(showsAt(100, 500, kWhite));
}

// Two monitors on the one X screen: a 1280×1024 display at the screen's left edge and the
// 1920×1080 primary right of it.
class TwoMonitors {
 public:
  TwoMonitors() {
    ok_ = setMonitor("B", "1280/340x1024/270+0+0", "none") &&
          setMonitor("*A", "1920/510x1080/290+1280+0", "screen") &&
          spinUntil([] { return QGuiApplication::screens().size() == 2; });
  }
  ~TwoMonitors() {
    for (const char* name : {"A", "B"})
      lumivane::testing::run({"xrandr", "-d", server()->name(), "--delmonitor", name});
    spinUntil([] { return QGuiApplication::screens().size() == 1; });
  }
  bool ok() const { return ok_; }

 private:
  static bool setMonitor(const std::string& name, const std::string& geometry,
                         const std::string& output) {
    return lumivane::testing::run(
               {"xrandr", "-d", server()->name(), "--setmonitor", name, geometry, output}) == 0;
  }
  bool ok_ = false;
};

TEST_P(HeadsUpOnX11, OnTwoDisplaysTheIndicatorKeepsToThePrimaryAndTheBannerFollowsThePointer) {
  TwoMonitors monitors;
  ASSERT_TRUE(monitors.ok()) << "the X server did not take two monitors";

  // The pointer on the left display; the indicator still goes to the primary.
  client_->movePointer(300, 500);
  windows_->showSenderIndicator("Controlling bravo");
  expectShownAt(windows_->senderIndicatorWindow(), QRect(1280 + 960 - 115, 12, 230, 34));
  windows_->showInputDegradedBanner("\u2328\ufe0f Keyboard blocked on alpha");
  expectShownAt(windows_->inputDegradedBannerWindow(), QRect(640 - 230, 56, 460, 38));
  client_->click(640, 75);
  EXPECT_TRUE(client_->pressArrivesAt(backdrop_, 640, 75));

  windows_->dimDisplays(0.5);
  if (composited()) {
    ASSERT_EQ(windows_->dimOverlayWindows().size(), 2u);
    std::vector<QRect> covered;
    for (const auto& overlay : windows_->dimOverlayWindows()) {
      ASSERT_TRUE(spinUntil([&] { return client_->placed(overlay).viewable; }));
      covered.push_back(client_->placed(overlay).frame);
    }
    EXPECT_TRUE(
        std::is_permutation(covered.begin(), covered.end(),
                            std::vector<QRect>{{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}}.begin()));
    EXPECT_TRUE(showsAt(100, 500, onWhite(0, 0, 0, 0.5)));
    EXPECT_TRUE(showsAt(3000, 500, onWhite(0, 0, 0, 0.5)));
    // Below the left display lies no display: nothing covers it.
    EXPECT_TRUE(showsAt(100, 1050, kWhite));
  } else {
    EXPECT_TRUE(windows_->dimOverlayWindows().empty());
  }
  saveScreenshot("two-displays" + mode());

  // The pointer moves to the primary: the banner follows it there.
  client_->movePointer(2000, 700);
  windows_->showInputDegradedBanner("\u2328\ufe0f Keyboard blocked on alpha");
  expectShownAt(windows_->inputDegradedBannerWindow(), QRect(1280 + 960 - 230, 56, 460, 38));
  EXPECT_EQ(client_->focus(), backdrop_);

  windows_->removeDimming();
  windows_->hideSenderIndicator();
  windows_->hideInputDegradedBanner();
  expectGone(windows_->senderIndicatorWindow());
  expectGone(windows_->inputDegradedBannerWindow());
}

INSTANTIATE_TEST_SUITE_P(Compositing, HeadsUpOnX11, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "WithCompositor" : "WithoutCompositor";
                         });

}  // namespace
}  // namespace lumivane::ui
