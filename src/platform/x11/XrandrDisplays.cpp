/*
 * Tracks the X server's monitors through RandR and reports them as display frames with the primary
 * monitor's top-left corner as the origin, each narrowed to the part of the desktop's work area it
 * shows. X events only set two flags; after each batch of events the adapter re-reads the monitor
 * list or only the work area, so a burst of events costs one read. The change handler is posted to
 * the loop and fires only when the frame list differs from the last one read. The primary
 * monitor's rectangle is handed to the shared connection, which the work-area step then uses to
 * translate root pixels.
 */
#include "platform/x11/XrandrDisplays.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace lumivane::x11 {

namespace {

// One monitor in untranslated root-window pixels.
struct Monitor {
  int x, y, w, h;
  bool primary;
};

// The overlap of two rects, or an empty Rect when they only touch or are apart; {0,0,100,100} and
// {50,20,100,100} give {50,20,50,80}.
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
  // Reads at most 1024 items; a failed read, another type or another format leaves the vector
  // empty.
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
  auto connection = XConnection::open(loop, watcher, displayName);
  if (!connection) return nullptr;
  return std::make_unique<XrandrDisplays>(std::move(connection));
}

XrandrDisplays::XrandrDisplays(std::shared_ptr<XConnection> connection)
    : connection_(std::move(connection)),
      loop_(connection_->loop()),
      display_(connection_->display()),
      root_(connection_->root()) {
  int errorBase = 0, major = 0, minor = 0;
  if (XRRQueryExtension(display_, &randrEventBase_, &errorBase) &&
      XRRQueryVersion(display_, &major, &minor)) {
    // XRRGetMonitors needs RandR 1.5; older servers leave hasMonitors_ false and refresh() falls
    // back to the root window's size.
    hasMonitors_ = major > 1 || (major == 1 && minor >= 5);
    XRRSelectInput(display_, root_,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    // -1 keeps the event handler's RandR branches from matching any event type.
    randrEventBase_ = -1;
  }
  // Root ConfigureNotify covers screen resizes and monitor edits; property changes carry the
  // work area that panels leave free. Other parts of the program may select more on the root.
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, root_, &attributes);
  // Adding to your_event_mask instead of replacing it keeps whatever the root already selected.
  XSelectInput(display_, root_,
               attributes.your_event_mask | StructureNotifyMask | PropertyChangeMask);
  workAreaAtom_ = XInternAtom(display_, "_NET_WORKAREA", False);
  currentDesktopAtom_ = XInternAtom(display_, "_NET_CURRENT_DESKTOP", False);
  // The handler only raises flags; the reading is left to afterBatch so that a burst of events
  // leads to one refresh.
  events_ = connection_->onEvent([this](XEvent& event) {
    if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      configurationChanged_ = true;
    } else if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRNotify) {
      configurationChanged_ = true;
    } else if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
      XRRUpdateConfiguration(&event);
      configurationChanged_ = true;
    } else if (event.type == PropertyNotify && (event.xproperty.atom == workAreaAtom_ ||
                                                event.xproperty.atom == currentDesktopAtom_)) {
      workAreaChanged_ = true;
    }
  });
  batches_ = connection_->afterBatch([this] { afterBatch(); });
  refresh();
  // Anything that arrived while the first monitor list was read is already queued.
  connection_->processEventsSoonIfQueued();
}

XrandrDisplays::~XrandrDisplays() = default;

std::vector<DisplayFrame> XrandrDisplays::displays() const {
  return displays_;
}

Point XrandrDisplays::mouseLocation() const {
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY, &mask);
  connection_->processEventsSoonIfQueued();
  return connection_->toPoints(rootX, rootY);
}

void XrandrDisplays::setChangeHandler(std::function<void()> handler) {
  handler_ = std::move(handler);
}

void XrandrDisplays::afterBatch() {
  // Both flags are cleared before any reading, so events that arrive while it runs count toward
  // the next batch.
  const bool configuration = std::exchange(configurationChanged_, false);
  const bool workArea = std::exchange(workAreaChanged_, false);
  // refresh() also refreshes the visible frames, so the work-area branch is needed only without a
  // configuration change; a work-area change alone never calls the handler.
  if (configuration && refresh()) {
    // The handler runs later on the loop; alive_ dies with this object, so a task posted before
    // destruction finds the weak pointer expired and does nothing.
    loop_.post([alive = std::weak_ptr<int>(alive_), this] {
      if (alive.lock() && handler_) handler_();
    });
  } else if (workArea) {
    refreshVisibleFrames();
  }
}

bool XrandrDisplays::refresh() {
  std::vector<Monitor> monitors;
  if (hasMonitors_) {
    int count = 0;
    // Only active monitors are asked for, and those of zero width or height are skipped.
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
    // The root's own x and y are ignored; this monitor always sits at 0, 0.
    monitors.push_back({0, 0, static_cast<int>(w), static_cast<int>(h), true});
  }

  // The flagged primary; without one, the monitor at the root's origin, else the first.
  auto primary = std::find_if(monitors.begin(), monitors.end(), [](auto& m) { return m.primary; });
  if (primary == monitors.end())
    primary = std::find_if(monitors.begin(), monitors.end(),
                           [](auto& m) { return m.x == 0 && m.y == 0; });
  if (primary == monitors.end()) primary = monitors.begin();
  // Moves only the primary to the front; the rest keep their order, so [A, B, P, C] becomes [P, A,
  // B, C].
  std::rotate(monitors.begin(), primary, primary + 1);
  // Every frame is shifted by this corner: with the primary at (1920, 0), a monitor at (0, 0) gets
  // x = -1920.
  const int originX = monitors.front().x, originY = monitors.front().y;
  connection_->setPrimary({static_cast<double>(originX), static_cast<double>(originY),
                           static_cast<double>(monitors.front().w),
                           static_cast<double>(monitors.front().h)});

  std::vector<DisplayFrame> next;
  for (const auto& m : monitors) {
    Rect frame{static_cast<double>(m.x - originX), static_cast<double>(m.y - originY),
               static_cast<double>(m.w), static_cast<double>(m.h)};
    // The visible frame starts as the whole frame and is narrowed by refreshVisibleFrames.
    next.push_back({frame, frame});
  }
  // A different count or any different frame counts as a change; visible frames are not compared.
  const bool changed = !std::equal(next.begin(), next.end(), displays_.begin(), displays_.end(),
                                   [](auto& a, auto& b) { return a.frame == b.frame; });
  displays_ = std::move(next);
  refreshVisibleFrames();
  return changed;
}

void XrandrDisplays::refreshVisibleFrames() {
  auto desktop = cardinals(display_, root_, currentDesktopAtom_);
  // Without a current-desktop property, desktop 0 is used.
  const std::size_t index = desktop.empty() ? 0 : static_cast<std::size_t>(desktop.front());
  auto areas = cardinals(display_, root_, workAreaAtom_);
  std::optional<Rect> workArea;
  // _NET_WORKAREA holds x, y, width and height per desktop, so desktop 1 reads items 4 to 7; a
  // missing entry leaves every visible frame equal to its frame.
  if (index < areas.size() / 4)
    workArea =
        Rect{static_cast<double>(areas[4 * index] - connection_->origin().x),
             static_cast<double>(areas[4 * index + 1] - connection_->origin().y),
             static_cast<double>(areas[4 * index + 2]), static_cast<double>(areas[4 * index + 3])};
  // The work area spans every monitor; each display keeps the part of it that it shows.
  for (auto& d : displays_) {
    Rect visible = workArea ? intersection(d.frame, *workArea) : d.frame;
    // A display that the work area does not overlap keeps its whole frame.
    d.visibleFrame = visible.w > 0 && visible.h > 0 ? visible : d.frame;
  }
}

}  // namespace lumivane::x11
