#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/x11/MacModifiers.hpp"
#include "platform/x11/XConnection.hpp"
#include "ports/InputInjection.hpp"

namespace lumivane::x11 {

// Posts input into the X server through XTest, as if a keyboard and mouse of the server
// produced it, and hides the cursor through XFixes. Every posting request is recorded on the
// shared connection, so that the capture recognises the events it causes as this program's.
//
// The server keeps the state of the keys and buttons posted here; this adapter knows which
// it holds down, so that a session's end can release them all.
class XTestInjection final : public InputInjection {
 public:
  using Log = std::function<void(const std::string&)>;

  // Null when the server lacks XTest or XFixes; `whyNot` then says which.
  static std::unique_ptr<XTestInjection> create(std::shared_ptr<XConnection> connection, Log log,
                                                std::string* whyNot = nullptr);
  ~XTestInjection() override;

  void postMouse(const Mouse& event) override;
  void postKey(std::uint16_t keyCode, bool down, std::uint64_t flags) override;
  void postModifiers(std::uint64_t flags) override;
  void postScroll(std::int32_t horizontal, std::int32_t vertical, std::uint64_t flags) override;
  void warp(Point to) override;
  std::optional<Point> cursorLocation() const override;
  void hideCursor() override;
  void showCursor() override;
  void setCursorCoupled(bool coupled) override;

  // Lets go of every key and button this program holds down in the server.
  void releaseAll();

 private:
  XTestInjection(std::shared_ptr<XConnection> connection, Log log);
  // Returns the point of the root window the pointer was sent to.
  Point moveTo(Point to);
  void button(unsigned button, bool down);
  void key(unsigned keycode, bool down);
  void syncModifiers(std::uint64_t flags);
  void syncCapsLock(std::uint64_t flags);
  std::optional<bool> askCapsLock() const;
  void dropped(std::uint16_t keyCode);

  std::shared_ptr<XConnection> connection_;
  Log log_;
  MacModifiers modifiers_;
  std::set<unsigned> heldKeys_;
  std::set<unsigned> heldButtons_;
  bool cursorHidden_ = false;
  // Where the last posted mouse event sent the pointer, the serial of the request after it
  // and the events handled by then: a warp there before any other request or event would
  // move nothing (unless another program warped the pointer meanwhile, which no event tells).
  struct Placed {
    unsigned long nextSerial;
    std::uint64_t eventsHandled;
    Point at;
  };
  std::optional<Placed> placed_;
  double lastDropLogTime_ = -1e9;
  // The server's Caps Lock as its notifications last told; unset where XKB cannot tell us,
  // and then asked for at each key.
  std::optional<bool> capsLocked_;
  std::unique_ptr<XConnection::Subscription> xkbEvents_;
};

}  // namespace lumivane::x11
