#include "platform/x11/XrandrDisplays.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/layout/DisplayGeometry.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/qt/QtEventLoop.hpp"
#include "platform/qt/QtFdWatcher.hpp"
#include "platform/sim/MemorySettingsStore.hpp"
#include "platform/sim/SimClipboard.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimDiscovery.hpp"
#include "platform/sim/SimInput.hpp"
#include "platform/sim/SimKeystore.hpp"
#include "platform/sim/SimLog.hpp"
#include "platform/sim/SimNetwork.hpp"
#include "platform/sim/SimSystem.hpp"
#include "platform/sim/SimWorker.hpp"
#include "support/QtApp.hpp"
#include "support/Xvfb.hpp"

// Xlib's macros clash with Qt and gtest names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace lumivane::x11 {
namespace {

using testing::run;
using testing::Xvfb;

// The engine's loop, keeping the one-shot timers it hands out: once none of them is still to
// run, no debounced work can arrive any more.
class TimerTrackingLoop final : public EventLoop {
 public:
  explicit TimerTrackingLoop(EventLoop& inner) : inner_(inner) {}
  void post(std::function<void()> fn) override { inner_.post(std::move(fn)); }
  Timer after(double seconds, std::function<void()> fn) override {
    return oneShots_.emplace_back(inner_.after(seconds, std::move(fn)));
  }
  Timer every(double seconds, std::function<void()> fn) override {
    return inner_.every(seconds, std::move(fn));
  }
  double now() const override { return inner_.now(); }
  bool oneShotsPending() const {
    return std::any_of(oneShots_.begin(), oneShots_.end(),
                       [](const Timer& t) { return t.isActive(); });
  }

 private:
  EventLoop& inner_;
  std::vector<Timer> oneShots_;
};

class XrandrDisplaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run({"sh", "-c", "command -v Xvfb && command -v xrandr"}) != 0)
      GTEST_SKIP() << "Xvfb or xrandr is not installed (scripts/deps.sh installs them)";
    server_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
    displays_ = XrandrDisplays::open(loop_, &watcher_, server_->name());
    ASSERT_TRUE(displays_);
    displays_->setChangeHandler([this] {
      ++notifications_;
      seen_.push_back(displays_->displays());
    });
    client_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    if (client_ != nullptr) XCloseDisplay(client_);
    displays_.reset();
    server_.reset();
  }

  // "*A 1920x1080+0+1080 screen": a monitor; a leading * makes it the primary one. The
  // server's own output has to belong to a monitor, or it shows as a monitor of its own.
  void setMonitor(const std::string& name, int w, int h, int x, int y, const std::string& output) {
    const std::string geometry = std::to_string(w) + "/300x" + std::to_string(h) + "/200+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    // The server refuses to replace a monitor: every name is set once.
    EXPECT_EQ(run({"xrandr", "-d", server_->name(), "--setmonitor", name, geometry, output}), 0)
        << name;
  }

  // What a window manager's or a driver's redundant event looks like to the adapter.
  void sendRootConfigureNotify() {
    Window root = DefaultRootWindow(client_);
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.event = root;
    event.xconfigure.window = root;
    event.xconfigure.width = 4000;
    event.xconfigure.height = 3000;
    XSendEvent(client_, root, False, StructureNotifyMask, &event);
    XSync(client_, False);
  }

  // _NET_WORKAREA, four numbers per desktop, and the current desktop.
  void setWorkArea(std::vector<long> areas, long desktop) {
    Window root = DefaultRootWindow(client_);
    XChangeProperty(client_, root, XInternAtom(client_, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
    XChangeProperty(client_, root, XInternAtom(client_, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(areas.data()),
                    static_cast<int>(areas.size()));
    XSync(client_, False);
  }

  // Lets everything already posted to the loop run.
  void flushLoop() {
    bool flushed = false;
    loop_.post([&] { flushed = true; });
    ASSERT_TRUE(waitUntil([&] { return flushed; }));
  }

  // Runs the loop until `done` holds, for ten seconds at most.
  static bool waitUntil(const std::function<bool()>& done) { return testing::spinUntil(done); }

  static std::vector<Rect> frames(const std::vector<DisplayFrame>& displays) {
    std::vector<Rect> out;
    for (const auto& d : displays)
      out.push_back(d.frame);
    return out;
  }

  std::unique_ptr<Xvfb> server_;
  qt::QtEventLoop loop_{&testing::qtApp()};
  qt::QtFdWatcher watcher_{&testing::qtApp()};
  std::unique_ptr<XrandrDisplays> displays_;
  Display* client_ = nullptr;
  int notifications_ = 0;
  std::vector<std::vector<DisplayFrame>> seen_;
};

TEST_F(XrandrDisplaysTest, FramesFollowTheMonitorsWithThePrimaryAtTheOrigin) {
  // Without monitors of its own the server shows its whole screen as one.
  EXPECT_EQ(frames(displays_->displays()), (std::vector<Rect>{{0, 0, 4000, 3000}}));

  // A 1440×900 display right of a 1920×1080 primary, 180 points lower, and a third display
  // above the primary.
  setMonitor("*A", 1920, 1080, 0, 1080, "screen");
  setMonitor("B", 1440, 900, 1920, 1260, "none");
  setMonitor("C", 1920, 1080, 0, 0, "none");
  const std::vector<Rect> arranged{
      {0, 0, 1920, 1080}, {1920, 180, 1440, 900}, {0, -1080, 1920, 1080}};
  ASSERT_TRUE(waitUntil([&] {
    auto now = frames(displays_->displays());
    return std::is_permutation(now.begin(), now.end(), arranged.begin(), arranged.end());
  }));
  auto now = displays_->displays();
  EXPECT_EQ(now.front().frame, arranged.front()) << "the primary display comes first";
  for (const auto& d : now)
    EXPECT_EQ(d.visibleFrame, d.frame);

  auto bounds = DisplayGeometry::measure(frames(now));
  EXPECT_EQ(DisplayGeometry::boxSize(bounds.minX, bounds.maxX, bounds.minY, bounds.maxY),
            (DisplayGeometry::BoxSize{3360, 2160}));
  EXPECT_EQ(bounds.minY, -1080);

  // The pointer is reported relative to the primary display too.
  XWarpPointer(client_, None, DefaultRootWindow(client_), 0, 0, 0, 0, 2000, 1300);
  XSync(client_, False);
  EXPECT_EQ(displays_->mouseLocation(), (Point{2000, 220}));
}

TEST_F(XrandrDisplaysTest, EachConfigurationChangeGivesOneNotification) {
  setMonitor("*A", 1920, 1080, 0, 1080, "screen");
  ASSERT_TRUE(waitUntil([&] { return notifications_ >= 1; }));
  EXPECT_EQ(frames(seen_.back()), (std::vector<Rect>{{0, 0, 1920, 1080}}));

  // A configure event that changes nothing. The work-area change sent after it shows when the
  // adapter has read past it; by then any notification it caused is on the loop.
  sendRootConfigureNotify();
  setWorkArea({0, 1080, 1920, 1050}, 0);
  ASSERT_TRUE(waitUntil([&] { return displays_->displays().front().visibleFrame.h == 1050; }));
  flushLoop();
  EXPECT_EQ(notifications_, 1);

  setMonitor("B", 1440, 900, 1920, 1260, "none");
  ASSERT_TRUE(waitUntil([&] { return seen_.back().size() == 2; }));
  EXPECT_EQ(notifications_, 2);
  EXPECT_EQ(frames(seen_.back()), (std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 180, 1440, 900}}));

  setMonitor("C", 1920, 1080, 0, 0, "none");
  ASSERT_TRUE(waitUntil([&] { return seen_.back().size() == 3; }));
  EXPECT_EQ(notifications_, 3);
  EXPECT_EQ(seen_.back().back().frame, (Rect{0, -1080, 1920, 1080}));
}

TEST_F(XrandrDisplaysTest, VisibleFramesLeaveOutTheDesktopsReservedArea) {
  setMonitor("*A", 1920, 1080, 0, 0, "screen");
  setMonitor("B", 1440, 900, 1920, 0, "none");
  ASSERT_TRUE(waitUntil([&] { return !seen_.empty() && seen_.back().size() == 2; }));
  const int before = notifications_;

  // A 32-point panel along the top of the whole desktop, on the second of two desktops.
  setWorkArea({0, 0, 3360, 1080, 0, 32, 3360, 1048}, 1);

  ASSERT_TRUE(waitUntil([&] { return displays_->displays().front().visibleFrame.y == 32; }));
  auto now = displays_->displays();
  EXPECT_EQ(now[0].visibleFrame, (Rect{0, 32, 1920, 1048}));
  EXPECT_EQ(now[1].visibleFrame, (Rect{1920, 32, 1440, 868}));
  EXPECT_EQ(now[1].frame, (Rect{1920, 0, 1440, 900}));
  // The work area is not a configuration change.
  flushLoop();
  EXPECT_EQ(notifications_, before);
}

// The engine on the real displays: its change observer waits for the arrangement to settle,
// so a burst of changes is re-measured and re-advertised once.
TEST_F(XrandrDisplaysTest, AnEngineReadvertisesABurstOfChangesOnce) {
  sim::SimEventLoop idle;  // for the ports this test leaves unused
  sim::SimNetwork network{idle};
  sim::DiscoveryRegistry registry{idle};
  sim::SimDiscovery discovery{registry};
  sim::MemorySettingsStore settings;
  settings.set(SettingsKeys::securityChoiceResolved, true);
  sim::SimSystemInfo system;
  sim::RecordingLogSink console;
  sim::RecordingLogFiles logFiles;
  sim::SeededRandom random{1};
  sim::SimKeystore keystore;
  LaunchContext launchContext;
  LaunchGate launchGate{false, LaunchGate::defaultSettleDelay, [](double, LaunchGate::Work) {}};
  sim::SimSystemEvents systemEvents;
  sim::SimClipboard clipboard{idle};
  sim::SimDesktop desktop;
  sim::SimCursor cursor;
  sim::SimInputCapture input{idle, cursor};
  sim::SimInputInjection injection{cursor, input};
  TimerTrackingLoop engineLoop{loop_};
  sim::SimWorker worker{engineLoop};
  auto engine = std::make_unique<ShareManager>(
      ShareManager::Ports{.loop = engineLoop,
                          .settings = settings,
                          .system = system,
                          .console = console,
                          .logFiles = logFiles,
                          .random = random,
                          .keystore = keystore,
                          .launchGate = launchGate,
                          .launchContext = launchContext,
                          .systemEvents = systemEvents,
                          .network = network.addHost("host", {{"eth0", "10.0.0.1"}}),
                          .discovery = discovery,
                          .passwords = keystore,
                          .displays = *displays_,
                          .clipboard = clipboard,
                          .trustPrompts = desktop,
                          .headsUp = desktop,
                          .overlays = desktop,
                          .focus = desktop,
                          .inputCapture = input,
                          .inputInjection = injection,
                          .worker = worker,
                          .keyringWorker = worker});
  auto changes = [&] {
    int n = 0;
    for (const auto& m : console.messages())
      if (m.starts_with("Display configuration changed: ")) ++n;
    return n;
  };

  // Three monitors set by one client, each its own change on the server.
  ASSERT_EQ(run({"xrandr", "-d", server_->name(), "--setmonitor", "*A", "1920/300x1080/200+0+1080",
                 "screen", "--setmonitor", "B", "1440/300x900/200+1920+1260", "none",
                 "--setmonitor", "C", "1920/300x1080/200+0+0", "none"}),
            0);
  ASSERT_TRUE(waitUntil([&] { return changes() != 0 && displays_->displays().size() == 3; }));
  // The adapter has reported the whole burst; once the engine's settling timers have all run,
  // nothing else can arrive.
  ASSERT_TRUE(waitUntil([&] { return !engineLoop.oneShotsPending(); }));
  EXPECT_EQ(changes(), 1);
  EXPECT_TRUE(console.hasMessage(
      "Display configuration changed: 3360x2160 - no connected peers to notify (#242)."));
  EXPECT_EQ(engine->localGeometry().cachedScreenRects.size(), 3u);
  engine.reset();
}

}  // namespace
}  // namespace lumivane::x11
