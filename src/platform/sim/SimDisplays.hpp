#pragma once

#include <memory>

#include "ports/Displays.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane::sim {

// Displays a test arranges at will. Starts with one 1920 × 1080 display.
class SimDisplays final : public Displays {
 public:
  explicit SimDisplays(EventLoop& loop) : loop_(loop) {}

  std::vector<DisplayFrame> displays() const override { return displays_; }
  Point mouseLocation() const override { return mouse_; }
  void setChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

  // A display whose visible frame is all of it.
  static DisplayFrame display(const Rect& frame) { return {frame, frame}; }

  // Replaces the arrangement without telling anyone, as a driver does before it notifies.
  void setDisplays(std::vector<DisplayFrame> displays) { displays_ = std::move(displays); }
  // Queues one change notification on the loop, as the platform delivers it.
  void notifyChange() {
    loop_.post([alive = std::weak_ptr<int>(alive_), this] {
      if (alive.lock() && handler_) handler_();
    });
  }
  // Both of the above.
  void rearrange(std::vector<DisplayFrame> displays) {
    setDisplays(std::move(displays));
    notifyChange();
  }
  void setMouseLocation(Point location) { mouse_ = location; }

 private:
  EventLoop& loop_;
  std::vector<DisplayFrame> displays_{display({0, 0, 1920, 1080})};
  Point mouse_{960, 540};
  std::function<void()> handler_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumivane::sim
