#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/x11/XConnection.hpp"
#include "ports/Displays.hpp"
#include "ports/EventLoop.hpp"
#include "ports/FdWatcher.hpp"

namespace lumivane::x11 {

// The displays of an X server, one per RandR monitor. Coordinates are translated so that
// the primary monitor's top-left corner is the origin; one X pixel is one point.
//
// The adapter reads the shared X connection on the loop's thread and keeps the connection's
// origin (the primary display's corner) current for the other X11 adapters. RandR and root-window
// configure events that belong to one change arrive in bursts; the monitor list is re-read after
// each batch and a change is reported only when the frames differ from the ones last reported, so
// one configuration change gives one notification.
class XrandrDisplays final : public Displays {
 public:
  // Connects to `displayName` (the DISPLAY variable when empty) on a connection of its own.
  // Null when there is no X server to talk to. Without a `watcher` the frames are read once
  // and never change.
  static std::unique_ptr<XrandrDisplays> open(EventLoop& loop, FdWatcher* watcher,
                                              const std::string& displayName = {});
  explicit XrandrDisplays(std::shared_ptr<XConnection> connection);
  ~XrandrDisplays() override;
  XrandrDisplays(const XrandrDisplays&) = delete;
  XrandrDisplays& operator=(const XrandrDisplays&) = delete;

  std::vector<DisplayFrame> displays() const override;
  Point mouseLocation() const override;
  void setChangeHandler(std::function<void()> handler) override;

 private:
  // Re-reads the monitors after a batch of events that changed them.
  void afterBatch();
  // Reads monitors and work area; true when the frames changed.
  bool refresh();
  void refreshVisibleFrames();

  std::shared_ptr<XConnection> connection_;
  EventLoop& loop_;
  _XDisplay* display_;
  unsigned long root_ = 0;
  int randrEventBase_ = -1;
  bool hasMonitors_ = false;
  unsigned long workAreaAtom_ = 0;
  unsigned long currentDesktopAtom_ = 0;
  bool configurationChanged_ = false;
  bool workAreaChanged_ = false;
  std::vector<DisplayFrame> displays_;
  std::function<void()> handler_;
  std::unique_ptr<XConnection::Subscription> events_;
  std::unique_ptr<XConnection::Subscription> batches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumivane::x11
