#include "platform/x11/XrandrDisplays.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <optional>

namespace lumivane::x11 {

namespace {

struct Monitor {
  int x, y, w, h;
  bool primary;
};

Rect intersection(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
  const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// A 32-bit CARDINAL property of the root window; Xlib hands such items over as longs.
std::vector<long> cardinals(Display* display, Window root, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, root, property, 0, 1024, False, XA_CARDINAL, &type, &format,
                         &count, &remaining, &data) == Success &&
      data != nullptr && type == XA_CARDINAL && format == 32) {
    const long* items = reinterpret_cast<const long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

}  // namespace

std::unique_ptr<XrandrDisplays> XrandrDisplays::open(EventLoop& loop, FdWatcher* watcher,
                                                     const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) return nullptr;
  std::unique_ptr<XrandrDisplays> self(new XrandrDisplays(loop, display));
  if (watcher != nullptr)
    self->watch_ =
        watcher->watch(ConnectionNumber(display), FdEvent::readable,
                       [alive = std::weak_ptr<int>(self->alive_), raw = self.get()](unsigned) {
                         if (alive.lock()) raw->processEvents();
                       });
  // Anything that arrived while the first monitor list was read is already queued.
  self->processEventsSoonIfQueued();
  return self;
}

XrandrDisplays::XrandrDisplays(EventLoop& loop, Display* display)
    : loop_(loop), display_(display), root_(DefaultRootWindow(display)) {
  int errorBase = 0, major = 0, minor = 0;
  if (XRRQueryExtension(display_, &randrEventBase_, &errorBase) &&
      XRRQueryVersion(display_, &major, &minor)) {
    hasMonitors_ = major > 1 || (major == 1 && minor >= 5);
    XRRSelectInput(display_, root_,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    randrEventBase_ = -1;
  }
  // Root ConfigureNotify covers screen resizes and monitor edits; property changes carry the
  // work area that panels leave free.
  XSelectInput(display_, root_, StructureNotifyMask | PropertyChangeMask);
  workAreaAtom_ = XInternAtom(display_, "_NET_WORKAREA", False);
  currentDesktopAtom_ = XInternAtom(display_, "_NET_CURRENT_DESKTOP", False);
  refresh();
}

XrandrDisplays::~XrandrDisplays() {
  // Stop watching before the descriptor closes.
  watch_.reset();
  XCloseDisplay(display_);
}

std::vector<DisplayFrame> XrandrDisplays::displays() const {
  return displays_;
}

Point XrandrDisplays::mouseLocation() const {
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY, &mask);
  processEventsSoonIfQueued();
  return {static_cast<double>(rootX - originX_), static_cast<double>(rootY - originY_)};
}

void XrandrDisplays::setChangeHandler(std::function<void()> handler) {
  handler_ = std::move(handler);
}

void XrandrDisplays::processEvents() {
  // Replies read by a round trip can queue further events without making the descriptor
  // readable again, so keep going until Xlib's queue is empty too.
  do {
    bool configuration = false, workArea = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify) {
        XRRUpdateConfiguration(&event);
        configuration = true;
      } else if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRNotify) {
        configuration = true;
      } else if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
        XRRUpdateConfiguration(&event);
        configuration = true;
      } else if (event.type == PropertyNotify && (event.xproperty.atom == workAreaAtom_ ||
                                                  event.xproperty.atom == currentDesktopAtom_)) {
        workArea = true;
      }
    }
    if (configuration && refresh()) {
      loop_.post([alive = std::weak_ptr<int>(alive_), this] {
        if (alive.lock() && handler_) handler_();
      });
    } else if (workArea) {
      refreshVisibleFrames();
    }
  } while (XQLength(display_) > 0);
}

bool XrandrDisplays::refresh() {
  std::vector<Monitor> monitors;
  if (hasMonitors_) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display_, root_, True, &count);
    for (int i = 0; i < count; ++i)
      if (info[i].width > 0 && info[i].height > 0)
        monitors.push_back(
            {info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0});
    if (info != nullptr) XRRFreeMonitors(info);
  }
  if (monitors.empty()) {
    // No RandR monitors (an old server, or every output off): the root window is the display.
    Window root = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(display_, root_, &root, &x, &y, &w, &h, &border, &depth);
    monitors.push_back({0, 0, static_cast<int>(w), static_cast<int>(h), true});
  }

  // The flagged primary; without one, the monitor at the root's origin, else the first.
  auto primary = std::find_if(monitors.begin(), monitors.end(), [](auto& m) { return m.primary; });
  if (primary == monitors.end())
    primary = std::find_if(monitors.begin(), monitors.end(),
                           [](auto& m) { return m.x == 0 && m.y == 0; });
  if (primary == monitors.end()) primary = monitors.begin();
  std::rotate(monitors.begin(), primary, primary + 1);
  originX_ = monitors.front().x;
  originY_ = monitors.front().y;

  std::vector<DisplayFrame> next;
  for (const auto& m : monitors) {
    Rect frame{static_cast<double>(m.x - originX_), static_cast<double>(m.y - originY_),
               static_cast<double>(m.w), static_cast<double>(m.h)};
    next.push_back({frame, frame});
  }
  const bool changed = !std::equal(next.begin(), next.end(), displays_.begin(), displays_.end(),
                                   [](auto& a, auto& b) { return a.frame == b.frame; });
  displays_ = std::move(next);
  refreshVisibleFrames();
  return changed;
}

void XrandrDisplays::refreshVisibleFrames() {
  auto desktop = cardinals(display_, root_, currentDesktopAtom_);
  const std::size_t index = desktop.empty() ? 0 : static_cast<std::size_t>(desktop.front());
  auto areas = cardinals(display_, root_, workAreaAtom_);
  std::optional<Rect> workArea;
  if (index < areas.size() / 4)
    workArea =
        Rect{static_cast<double>(areas[4 * index] - originX_),
             static_cast<double>(areas[4 * index + 1] - originY_),
             static_cast<double>(areas[4 * index + 2]), static_cast<double>(areas[4 * index + 3])};
  // The work area spans every monitor; each display keeps the part of it that it shows.
  for (auto& d : displays_) {
    Rect visible = workArea ? intersection(d.frame, *workArea) : d.frame;
    d.visibleFrame = visible.w > 0 && visible.h > 0 ? visible : d.frame;
  }
}

void XrandrDisplays::processEventsSoonIfQueued() const {
  if (XQLength(display_) == 0) return;
  auto* self = const_cast<XrandrDisplays*>(this);
  loop_.post([alive = std::weak_ptr<int>(alive_), self] {
    if (alive.lock()) self->processEvents();
  });
}

}  // namespace lumivane::x11
