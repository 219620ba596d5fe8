#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Geometry.hpp"
#include "platform/x11/OwnInput.hpp"
#include "ports/EventLoop.hpp"
#include "ports/FdWatcher.hpp"

struct _XDisplay;
union _XEvent;

namespace lumivane::x11 {

// The one connection to the X server that the displays, the input capture, the injection and
// the cursor share. It reads the connection on the loop's thread and hands each event to the
// parts that asked for its kind: core and extension events to every event handler, XInput2
// and other generic events to the handlers of their extension.
//
// One process-wide error handler records the errors of every connection instead of ending the
// process, so that a refused request (a grab, a window gone) is a value the caller can read.
class XConnection : public std::enable_shared_from_this<XConnection> {
 public:
  // Connects to `displayName` (the DISPLAY variable when empty). Null when there is no X server
  // to talk to. Without a `watcher` events are read only when a part asks for it.
  static std::shared_ptr<XConnection> open(EventLoop& loop, FdWatcher* watcher,
                                           const std::string& displayName = {});
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  _XDisplay* display() const { return display_; }
  unsigned long root() const { return root_; }
  EventLoop& loop() const { return loop_; }

  // The primary display in root-window coordinates (the whole root until the displays adapter
  // says otherwise). Display points are root pixels less its top-left corner.
  Rect primary() const { return primary_; }
  void setPrimary(Rect primary) { primary_ = primary; }
  Point origin() const { return {primary_.x, primary_.y}; }
  Point toPoints(double rootX, double rootY) const {
    return {rootX - primary_.x, rootY - primary_.y};
  }
  Point toRoot(Point p) const { return {p.x + primary_.x, p.y + primary_.y}; }

  // The last warp of the cursor this program made: warps cause no input events, so motion
  // after it counts from its point. `serial` is the warp request's.
  struct Warp {
    unsigned long serial = 0;
    Point to;  // root coordinates
  };
  void warpPointer(Point root);
  // Where the pointer is, in root-window pixels; nothing when it is on another screen.
  std::optional<Point> queryRootPointer() const;
  Warp lastWarp() const { return lastWarp_; }

  // While the cursor is held (decoupled from the mouse), the capture keeps it in place and
  // takes all input; the injection side asks for it, the capture side carries it out.
  void setCursorHeld(bool held);
  bool cursorHeld() const { return cursorHeld_; }

  // What this program posted, for the capture to recognise.
  OwnInput& ownInput() { return ownInput_; }

  // A registration; dropping it removes the handler, also from inside a handler.
  class Subscription {
   public:
    virtual ~Subscription() = default;
  };
  // Every event that is not a generic event.
  std::unique_ptr<Subscription> onEvent(std::function<void(_XEvent&)> handler);
  // Generic events of the extension with this major opcode, their cookie data already
  // fetched (xcookie.data).
  std::unique_ptr<Subscription> onGenericEvent(int extensionOpcode,
                                               std::function<void(_XEvent&)> handler);
  // After each batch of events, once the queue is empty.
  std::unique_ptr<Subscription> afterBatch(std::function<void()> handler);
  // When the cursor is held or let go.
  std::unique_ptr<Subscription> onCursorHeld(std::function<void()> handler);

  // Runs `requests`, waits until the server has answered them and returns the first error
  // code they caused (0 for none).
  int checked(const std::function<void()>& requests);
  // The serial of the next request sent on this connection.
  unsigned long nextRequestSerial() const;
  // How many events have been handled so far: a change says the server had news since.
  std::uint64_t eventsHandled() const { return eventsHandled_; }
  void flush();

  // Handles every queued event, including those a round trip read meanwhile.
  void processEvents();
  // Replies read by a round trip, and writes (xcb reads while it writes), can queue events
  // without making the descriptor readable; this has them handled soon. flush() calls it.
  void processEventsSoonIfQueued();

 private:
  struct Handler;
  class Registration;

  XConnection(EventLoop& loop, _XDisplay* display);
  std::unique_ptr<Subscription> add(int kind, int opcode, std::function<void(_XEvent&)> event,
                                    std::function<void(_XEvent&)> generic,
                                    std::function<void()> batch);
  void remove(std::uint64_t id);
  void dispatch(_XEvent& event);
  static int onError(_XDisplay* display, void* error);

  EventLoop& loop_;
  _XDisplay* display_;
  unsigned long root_ = 0;
  Rect primary_;
  bool cursorHeld_ = false;
  Warp lastWarp_;
  std::vector<std::shared_ptr<Handler>> handlers_;
  std::uint64_t nextHandlerId_ = 1;
  bool processing_ = false;
  std::uint64_t eventsHandled_ = 0;
  bool trapping_ = false;
  int firstError_ = 0;
  OwnInput ownInput_;
  std::unique_ptr<FdWatch> watch_;
};

}  // namespace lumivane::x11
