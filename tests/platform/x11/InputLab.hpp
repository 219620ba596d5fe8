#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/qt/QtEventLoop.hpp"
#include "platform/qt/QtFdWatcher.hpp"
#include "platform/x11/XConnection.hpp"
#include "support/QtApp.hpp"
#include "support/Xvfb.hpp"

// Xlib's macros clash with Qt and gtest names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumivane::x11 {

using testing::run;
using testing::Xvfb;

// An independent X client that records what the server delivers to the focused window: a
// window that covers the screen and holds the input focus.
class Recorder {
 public:
  struct Event {
    int type;
    unsigned detail;  // key code or button
    unsigned state;   // modifier and button state before the event
    int x, y;         // root coordinates
  };

  explicit Recorder(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
    const int screen = DefaultScreen(display_);
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, DisplayWidth(display_, screen),
                      DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XEvent e;
    do
      XWindowEvent(display_, window_, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }
  ~Recorder() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }
  Window window() const { return window_; }

  // Names the window's program, as a screen locker or a password prompt would.
  void nameProgram(const char* className, long pid) {
    XClassHint hint{const_cast<char*>("recorder"), const_cast<char*>(className)};
    XSetClassHint(display_, window_, &hint);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(display_, False);
  }

  // Everything delivered so far, motion left out unless asked for.
  const std::vector<Event>& events(bool withMotion = false) {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      switch (e.type) {
        case KeyPress:
        case KeyRelease:
          all_.push_back({e.type, e.xkey.keycode, e.xkey.state, e.xkey.x_root, e.xkey.y_root});
          break;
        case ButtonPress:
        case ButtonRelease:
          all_.push_back(
              {e.type, e.xbutton.button, e.xbutton.state, e.xbutton.x_root, e.xbutton.y_root});
          break;
        case MotionNotify:
          all_.push_back({e.type, 0, e.xmotion.state, e.xmotion.x_root, e.xmotion.y_root});
          break;
        default:
          break;
      }
    }
    filtered_.clear();
    for (const auto& e : all_)
      if (withMotion || e.type != MotionNotify) filtered_.push_back(e);
    return filtered_;
  }

  // Forgets what was delivered so far.
  void clear() {
    events();
    all_.clear();
  }

  // The server's own record: keys down and the pointer's button state.
  bool anythingPressed() const {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (char k : keys)
      if (k != 0) return true;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
  }

  std::pair<int, int> pointer() const {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  // Changes a property of the root window and waits until the server has done it: every client
  // that watches the root's properties has its notification on the way.
  void touchRootProperty() {
    const unsigned char value = 1;
    XChangeProperty(display_, DefaultRootWindow(display_),
                    XInternAtom(display_, "LUMIVANE_TEST", False), XA_INTEGER, 8, PropModeReplace,
                    &value, 1);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window window_ = 0;
  std::vector<Event> all_;
  std::vector<Event> filtered_;
};

inline bool operator==(const Recorder::Event& a, const Recorder::Event& b) {
  return a.type == b.type && a.detail == b.detail && a.state == b.state;
}
inline std::ostream& operator<<(std::ostream& out, const Recorder::Event& e) {
  static const char* names[] = {
      "?", "?", "KeyPress", "KeyRelease", "ButtonPress", "ButtonRelease", "Motion"};
  return out << (e.type >= 2 && e.type <= 6 ? names[e.type] : "?") << " " << e.detail << " state=0x"
             << std::hex << e.state << std::dec << " at " << e.x << "," << e.y;
}

// A program running beside the test; wait() collects its exit status.
class Spawned {
 public:
  explicit Spawned(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~Spawned() { wait(); }
  int wait() {
    if (pid_ == 0) return status_;
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
    pid_ = 0;
    return status_;
  }

 private:
  pid_t pid_ = 0;
  int status_ = -1;
};

// A private X server 1600×1200, the program's connection to it on the Qt loop, and a
// recording client with the focus.
class InputLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run({"sh", "-c", "command -v Xvfb && command -v xdotool"}) != 0)
      GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/deps.sh installs them)";
    server_ = std::make_unique<Xvfb>("1600x1200x24");
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
    connection_ = XConnection::open(loop_, &watcher_, server_->name());
    ASSERT_TRUE(connection_);
    recorder_ = std::make_unique<Recorder>(server_->name());
    ASSERT_NE(recorder_->display(), nullptr);
  }
  void TearDown() override {
    recorder_.reset();
    connection_.reset();
    server_.reset();
  }

  // xdotool on the private server; true when it succeeded.
  bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "DISPLAY=" + server_->name(), "xdotool"});
    return run(args) == 0;
  }

  // Runs the loop until `done` holds, for ten seconds at most.
  static bool waitUntil(const std::function<bool()>& done) { return testing::spinUntil(done); }

  // Lets the program's connection read what the server has sent so far: a round trip on it
  // comes back after every event the server had queued for it.
  void settle() {
    bool done = false;
    XSync(connection_->display(), False);
    connection_->processEvents();
    loop_.post([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
  }

  std::vector<std::string> log_;
  std::unique_ptr<Xvfb> server_;
  qt::QtEventLoop loop_{&testing::qtApp()};
  qt::QtFdWatcher watcher_{&testing::qtApp()};
  std::shared_ptr<XConnection> connection_;
  std::unique_ptr<Recorder> recorder_;
};

}  // namespace lumivane::x11
