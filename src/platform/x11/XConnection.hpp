#pragma once

#include <functional>
#include <memory>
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

  // Root-window coordinates of the primary display's top-left corner. Display points are root
  // pixels less this origin; the displays adapter keeps it current.
  Point origin() const { return origin_; }
  void setOrigin(Point origin) { origin_ = origin; }
  Point toPoints(double rootX, double rootY) const {
    return {rootX - origin_.x, rootY - origin_.y};
  }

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

  // Runs `requests`, waits until the server has answered them and returns the first error
  // code they caused (0 for none).
  int checked(const std::function<void()>& requests);
  // The serial of the next request sent on this connection.
  unsigned long nextRequestSerial() const;
  void flush();

  // Handles every queued event, including those a round trip read meanwhile.
  void processEvents();
  // Replies read by a round trip can queue events without making the descriptor readable;
  // this has them handled soon.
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
  Point origin_;
  std::vector<std::shared_ptr<Handler>> handlers_;
  std::uint64_t nextHandlerId_ = 1;
  bool processing_ = false;
  bool trapping_ = false;
  int firstError_ = 0;
  OwnInput ownInput_;
  std::unique_ptr<FdWatch> watch_;
};

}  // namespace lumivane::x11
