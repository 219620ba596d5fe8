#include "platform/x11/XConnection.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace lumivane::x11 {

namespace {

// Connections by display, for the process-wide error handler.
std::map<Display*, XConnection*>& connections() {
  static std::map<Display*, XConnection*> all;
  return all;
}

}  // namespace

struct XConnection::Handler {
  std::uint64_t id;
  int kind;  // 0 event, 1 generic, 2 after batch, 3 cursor held
  int opcode;
  std::function<void(XEvent&)> event;
  std::function<void(_XEvent&)> generic;
  std::function<void()> batch;
  bool removed = false;
};

class XConnection::Registration final : public Subscription {
 public:
  Registration(std::weak_ptr<XConnection> owner, std::uint64_t id)
      : owner_(std::move(owner)), id_(id) {}
  ~Registration() override {
    if (auto owner = owner_.lock()) owner->remove(id_);
  }

 private:
  std::weak_ptr<XConnection> owner_;
  std::uint64_t id_;
};

int XConnection::onError(Display* display, void* error) {
  auto it = connections().find(display);
  if (it != connections().end() && it->second->trapping_ && it->second->firstError_ == 0)
    it->second->firstError_ = static_cast<XErrorEvent*>(error)->error_code;
  return 0;
}

std::shared_ptr<XConnection> XConnection::open(EventLoop& loop, FdWatcher* watcher,
                                               const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) return nullptr;
  static std::once_flag handlerInstalled;
  std::call_once(handlerInstalled, [] {
    XSetErrorHandler([](Display* d, XErrorEvent* e) { return onError(d, e); });
  });
  std::shared_ptr<XConnection> self(new XConnection(loop, display));
  if (watcher != nullptr)
    self->watch_ = watcher->watch(ConnectionNumber(display), FdEvent::readable,
                                  [weak = std::weak_ptr<XConnection>(self)](unsigned) {
                                    if (auto s = weak.lock()) s->processEvents();
                                  });
  return self;
}

XConnection::XConnection(EventLoop& loop, Display* display)
    : loop_(loop), display_(display), root_(DefaultRootWindow(display)) {
  connections()[display_] = this;
  primary_ = {0, 0, static_cast<double>(DisplayWidth(display, DefaultScreen(display))),
              static_cast<double>(DisplayHeight(display, DefaultScreen(display)))};
}

XConnection::~XConnection() {
  // Stop watching before the descriptor closes.
  watch_.reset();
  connections().erase(display_);
  XCloseDisplay(display_);
}

std::unique_ptr<XConnection::Subscription> XConnection::onEvent(
    std::function<void(XEvent&)> handler) {
  return add(0, 0, std::move(handler), {}, {});
}

std::unique_ptr<XConnection::Subscription> XConnection::onGenericEvent(
    int extensionOpcode, std::function<void(_XEvent&)> handler) {
  return add(1, extensionOpcode, {}, std::move(handler), {});
}

std::unique_ptr<XConnection::Subscription> XConnection::afterBatch(std::function<void()> handler) {
  return add(2, 0, {}, {}, std::move(handler));
}

std::unique_ptr<XConnection::Subscription> XConnection::onCursorHeld(
    std::function<void()> handler) {
  return add(3, 0, {}, {}, std::move(handler));
}

void XConnection::setCursorHeld(bool held) {
  if (held == cursorHeld_) return;
  cursorHeld_ = held;
  const auto current = handlers_;
  for (const auto& h : current)
    if (!h->removed && h->kind == 3) h->batch();
}

std::unique_ptr<XConnection::Subscription> XConnection::add(int kind, int opcode,
                                                            std::function<void(XEvent&)> event,
                                                            std::function<void(_XEvent&)> generic,
                                                            std::function<void()> batch) {
  auto id = nextHandlerId_++;
  handlers_.push_back(std::make_shared<Handler>(
      Handler{id, kind, opcode, std::move(event), std::move(generic), std::move(batch)}));
  return std::make_unique<Registration>(weak_from_this(), id);
}

void XConnection::remove(std::uint64_t id) {
  for (auto& h : handlers_)
    if (h->id == id) h->removed = true;
  if (!processing_) std::erase_if(handlers_, [](const auto& h) { return h->removed; });
}

int XConnection::checked(const std::function<void()>& requests) {
  const bool outer = trapping_;
  const int saved = firstError_;
  trapping_ = true;
  firstError_ = 0;
  requests();
  XSync(display_, False);
  const int error = firstError_;
  trapping_ = outer;
  firstError_ = outer ? (saved != 0 ? saved : error) : 0;
  processEventsSoonIfQueued();
  return error;
}

unsigned long XConnection::nextRequestSerial() const {
  return NextRequest(display_);
}

void XConnection::warpPointer(Point root) {
  lastWarp_ = {nextRequestSerial(), root};
  XWarpPointer(display_, None, root_, 0, 0, 0, 0, static_cast<int>(root.x),
               static_cast<int>(root.y));
  flush();
}

std::optional<Point> XConnection::queryRootPointer() const {
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY,
                     &mask))
    return std::nullopt;
  return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

void XConnection::flush() {
  XFlush(display_);
  // Writing, xcb also reads whatever the server has sent meanwhile; read so, an event no longer
  // makes the descriptor readable and would wait for the next one.
  processEventsSoonIfQueued();
}

void XConnection::dispatch(XEvent& event) {
  ++eventsHandled_;
  // Handlers added meanwhile wait for the next event; removed ones are skipped.
  const auto current = handlers_;
  if (event.type == GenericEvent) {
    if (!XGetEventData(display_, &event.xcookie)) return;
    for (const auto& h : current)
      if (!h->removed && h->kind == 1 && h->opcode == event.xcookie.extension) h->generic(event);
    XFreeEventData(display_, &event.xcookie);
    return;
  }
  for (const auto& h : current)
    if (!h->removed && h->kind == 0) h->event(event);
}

void XConnection::processEvents() {
  if (processing_) return;
  processing_ = true;
  auto keep = shared_from_this();
  do {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      dispatch(event);
    }
    const auto current = handlers_;
    for (const auto& h : current)
      if (!h->removed && h->kind == 2) h->batch();
  } while (XQLength(display_) > 0);
  processing_ = false;
  std::erase_if(handlers_, [](const auto& h) { return h->removed; });
}

void XConnection::processEventsSoonIfQueued() {
  // Also takes what xcb holds, without waiting; at most one read that finds nothing.
  if (processing_ || XEventsQueued(display_, QueuedAfterReading) == 0) return;
  loop_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->processEvents();
  });
}

}  // namespace lumivane::x11
