#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/x11/MacModifiers.hpp"
#include "platform/x11/XConnection.hpp"
#include "ports/InputCapture.hpp"

namespace lumivane::x11 {

// The local input stream through XInput2, in the wire's vocabulary.
//
// Without a session it only watches: raw events on the root window show every key, button,
// motion and scroll of every device without taking anything from other programs, so the
// filter's answer cannot hold an event back. While the cursor is held (this machine controls
// another) it takes everything: active grabs of the keyboard and the pointer, the cursor kept
// at the centre of the primary display, and motion measured as the cursor would have moved
// (accelerated, in points). The recall hotkey is caught with a passive grab on the root window,
// for every combination of Caps Lock and Num Lock.
//
// Events this program posted (see OwnInput) carry isOwn and never count as the user's; input
// that other programs synthesise (xdotool, a VNC server) counts as the user's, as it would for
// a person at this machine.
class XInputCapture final : public InputCapture {
 public:
  using Log = std::function<void(const std::string&)>;

  XInputCapture(std::shared_ptr<XConnection> connection, Log log);
  ~XInputCapture() override;

  Availability availability(bool prompt) override;
  bool install(Filter filter) override;
  void reenable() override {}
  void remove() override;
  bool installed() const override { return installed_; }
  KeyboardBlock keyboardCapture() const override;
  Drain drainOwnKeyboardHold() override;
  std::vector<FilterInfo> filters() const override;

  // A passive grab on the root window, for each combination of the lock modifiers. False,
  // with a log line and problem() set, when another program holds the combination.
  bool setRecallHotkey(std::uint16_t keyCode, std::uint64_t modifiers) override;
  std::string problem() const override;

 private:
  struct Device {
    bool xtest = false;
    // Reports motion, not positions.
    bool relative = false;
    // Scroll valuators: number → (vertical, increment).
    std::map<int, std::pair<bool, double>> scroll;
  };

  void readDevices();
  void onGeneric(union _XEvent& event);
  void onRaw(unsigned long serial, const void* raw);
  void onHeldMotion(unsigned long serial, const void* device);
  void onKey(bool down, unsigned keycode, bool repeat, bool isOwn);
  void onCoreEvent(union _XEvent& event);
  void onCursorHeld();
  void holdAtCentre();
  void deliver(InputEvent event);
  bool grabKeyboard();
  void ungrabHotkey();
  std::optional<Point> queryPointer() const;
  void note(const std::string& line);

  std::shared_ptr<XConnection> connection_;
  Log log_;
  int opcode_ = -1;
  std::string unavailable_;
  bool wayland_ = false;
  int pointerId_ = 2;
  int keyboardId_ = 3;
  std::map<int, Device> devices_;
  Filter filter_;
  bool installed_ = false;

  MacModifiers modifiers_;
  std::set<unsigned> buttonsDown_;
  Point lastRoot_;
  bool haveLastRoot_ = false;
  std::map<std::pair<int, int>, double> scrollRemainder_;
  std::map<std::pair<int, int>, double> motionRemainder_;
  unsigned long seenWarpSerial_ = 0;
  // Click counting as a Mac does it.
  unsigned lastClickButton_ = 0;
  unsigned long lastClickTime_ = 0;
  Point lastClickAt_;
  std::int64_t clickState_ = 0;

  // While held.
  bool held_ = false;
  Point holdRoot_;
  double holdRadius_ = 1;  // how far the held cursor may stray before it is pulled back
  // Serials of our warps to the hold point that no motion event has passed yet.
  std::deque<unsigned long> warps_;
  unsigned long lastMotionSerial_ = 0;
  bool keyboardGrabbed_ = false;
  bool pointerGrabbed_ = false;

  // The hotkey's passive grab.
  unsigned hotkeyKeycode_ = 0;
  std::vector<unsigned> hotkeyModifiers_;
  bool hotkeyGrabActive_ = false;
  std::string hotkeyProblem_;
  std::string waylandProblem_;

  double lastDropLogTime_ = -1e9;
  std::unique_ptr<XConnection::Subscription> generic_;
  std::unique_ptr<XConnection::Subscription> core_;
  std::unique_ptr<XConnection::Subscription> held_sub_;
};

}  // namespace lumivane::x11
