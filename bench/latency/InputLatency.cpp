// Latency of input between X servers, reported, not asserted.
//
//   lumivane_input_latency server DISPLAY COUNT     inject on DISPLAY, time its delivery there
//   lumivane_input_latency pair FROM TO COUNT       inject on FROM, time its arrival on TO
//   lumivane_input_latency tcp COUNT                loopback TCP round trips
//   lumivane_input_latency stream FROM TO SECONDS   1000 motion events a second on FROM, one
//                                                   point each, right for a second then left;
//                                                   the distance TO's pointer went, counted
//                                                   once it rests after each second
//
// Each kind (motion, key, button) is timed COUNT times, one event at a time: posted through
// XTest on one connection, seen as an XInput2 raw event on another. Motion is spaced so that a
// sender's motion throttle never holds an event back; keys are timed spaced the same way too,
// and back to back, so that what spacing alone costs (every process on the path wakes from
// idle, on processors that may have halted) shows apart from what motion costs. Prints p50,
// p99 and max in microseconds.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void report(const char* what, std::vector<double> micros) {
  if (micros.empty()) {
    std::printf("%-22s no samples\n", what);
    return;
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
  };
  std::printf("%-22s n=%zu p50=%.0f us p99=%.0f us max=%.0f us\n", what, micros.size(), at(0.5),
              at(0.99), micros.back());
}

// A client that sees every raw event of a display.
class Watcher {
 public:
  explicit Watcher(const char* name) : display_(XOpenDisplay(name)) {
    if (display_ == nullptr) return;
    int event = 0, error = 0;
    XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error);
    int major = 2, minor = 2;
    XIQueryVersion(display_, &major, &minor);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int e :
         {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})
      XISetMask(bits, e);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
  }
  ~Watcher() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // Waits for a raw event of `type`; false after a second without one.
  bool await(int type) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type != GenericEvent || e.xcookie.extension != opcode_) continue;
        if (e.xcookie.evtype == type) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }
  int pointerX() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return x;
  }
  void drain() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
    }
  }

 private:
  Display* display_;
  int opcode_ = -1;
};

// Times `count` events of each kind posted on `from` until they show up on `to`.
int timeInputs(const char* from, const char* to, int count, const char* label) {
  Display* source = XOpenDisplay(from);
  Watcher watcher(to);
  if (source == nullptr || !watcher.ok()) {
    std::fprintf(stderr, "cannot open the displays\n");
    return 1;
  }
  watcher.drain();
  std::vector<double> motion, keys, buttons;
  auto timeOne = [&](std::vector<double>& into, int type, auto&& post) {
    const auto start = Clock::now();
    post();
    XFlush(source);
    if (watcher.await(type))
      into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  };
  const KeyCode key = XKeysymToKeycode(source, XStringToKeysym("a"));
  // The sender forwards motion at most every 2 ms.
  constexpr auto spacing = std::chrono::microseconds(2500);
  for (int i = 0; i < count; ++i) {
    const int dx = i % 2 == 0 ? 1 : -1;
    timeOne(motion, XI_RawMotion,
            [&] { XTestFakeRelativeMotionEvent(source, dx, 0, CurrentTime); });
    std::this_thread::sleep_for(spacing);
  }
  auto timeKeys = [&](std::vector<double>& into, std::chrono::microseconds gap) {
    for (int i = 0; i < count; ++i) {
      timeOne(into, i % 2 == 0 ? XI_RawKeyPress : XI_RawKeyRelease,
              [&] { XTestFakeKeyEvent(source, key, i % 2 == 0, CurrentTime); });
      std::this_thread::sleep_for(gap);
    }
  };
  std::vector<double> spacedKeys;
  timeKeys(spacedKeys, spacing);
  timeKeys(keys, std::chrono::microseconds(0));
  for (int i = 0; i < count; ++i)
    timeOne(buttons, i % 2 == 0 ? XI_RawButtonPress : XI_RawButtonRelease,
            [&] { XTestFakeButtonEvent(source, 1, i % 2 == 0, CurrentTime); });
  std::printf("%s\n", label);
  report("  motion", motion);
  report("  key", keys);
  report("  key spaced", spacedKeys);
  report("  button", buttons);
  XCloseDisplay(source);
  return motion.size() + keys.size() + buttons.size() == 3u * static_cast<unsigned>(count) ? 0 : 2;
}

int stream(const char* from, const char* to, int seconds) {
  Display* source = XOpenDisplay(from);
  Watcher watcher(to);
  if (source == nullptr || !watcher.ok()) {
    std::fprintf(stderr, "cannot open the displays\n");
    return 1;
  }
  // Each second goes one way only, and the pointer is read once it has come to rest, so that
  // nothing in the count depends on how the motion was split into messages. At rest means
  // still for 200 ms: a busy machine can hold the last message back for longer than a frame.
  auto atRest = [&] {
    int x = watcher.pointerX();
    for (int quiet = 0, waited = 0; quiet < 20 && waited < 300; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const int now = watcher.pointerX();
      quiet = now == x ? quiet + 1 : 0;
      x = now;
    }
    return x;
  };
  long sent = 0, arrived = 0;
  for (int second = 0; second < seconds; ++second) {
    const int step = second % 2 == 0 ? 1 : -1;
    const int before = atRest();
    auto next = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      XTestFakeRelativeMotionEvent(source, step, 0, CurrentTime);
      XFlush(source);
      ++sent;
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
    arrived += std::labs(atRest() - before);
  }
  std::printf("motion stream, 1000 Hz for %d s\n  sent %ld points, %s's pointer travelled %ld\n",
              seconds, sent, to, arrived);
  XCloseDisplay(source);
  return sent == arrived ? 0 : 2;
}

int timeTcp(int count) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int server = accept(listener, nullptr, nullptr);
  int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread echo([&] {
    char c;
    while (read(server, &c, 1) == 1)
      if (write(server, &c, 1) != 1) break;
  });
  std::vector<double> trips;
  for (int i = 0; i < count; ++i) {
    char c = 'x';
    const auto start = Clock::now();
    if (write(client, &c, 1) != 1 || read(client, &c, 1) != 1) break;
    trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  close(client);
  echo.join();
  close(server);
  close(listener);
  std::printf("loopback TCP\n");
  report("  round trip", trips);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "server" && argc == 4)
    return timeInputs(argv[2], argv[2], std::atoi(argv[3]), "X server alone (inject to delivery)");
  if (mode == "pair" && argc == 5)
    return timeInputs(argv[2], argv[3], std::atoi(argv[4]), "one way, A's server to B's");
  if (mode == "tcp" && argc == 3) return timeTcp(std::atoi(argv[2]));
  if (mode == "stream" && argc == 5) return stream(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: %s server DISPLAY COUNT | pair FROM TO COUNT | tcp COUNT | "
               "stream FROM TO SECONDS\n",
               argv[0]);
  return 64;
}
