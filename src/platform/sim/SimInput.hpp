#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/EventLoop.hpp"
#include "ports/InputCapture.hpp"
#include "ports/InputInjection.hpp"

namespace lumivane::sim {

// The pointer of a simulated machine: where it is, whether it shows, whether it follows the
// mouse. It stays inside `bounds` when it follows the mouse.
struct SimCursor {
  Point position{960, 540};
  Rect bounds{0, 0, 1920, 1080};
  bool hidden = false;
  bool coupled = true;
  std::vector<Point> warps;

  Point clamped(Point p) const {
    return {std::clamp(p.x, bounds.minX(), std::max(bounds.minX(), bounds.maxX() - 1)),
            std::clamp(p.y, bounds.minY(), std::max(bounds.minY(), bounds.maxY() - 1))};
  }
};

// The filter slot of a simulated machine, and a scripted keyboard and mouse that feed it. A
// test moves, clicks and types; each event goes through the installed filter (or straight to
// the desktop without one), and the test reads what was passed and what was swallowed.
class SimInputCapture final : public InputCapture {
 public:
  SimInputCapture(EventLoop& loop, SimCursor& cursor) : loop_(loop), cursor_(cursor) {}

  // --- The port.
  Availability availability(bool prompt) override {
    if (prompt) ++prompts;
    return {available, available ? std::string() : unavailableReason};
  }
  bool install(Filter filter) override {
    if (refuseInstall) return false;
    filter_ = std::move(filter);
    enabled = true;
    ++installs;
    return true;
  }
  void reenable() override {
    enabled = true;
    ++reenables;
  }
  void remove() override {
    filter_ = nullptr;
    enabled = false;
  }
  bool installed() const override { return filter_ != nullptr; }
  KeyboardBlock keyboardCapture() const override { return keyboardBlock; }
  Drain drainOwnKeyboardHold() override {
    ++drainCalls;
    if (ownHold && keyboardBlock.blocked) {
      keyboardBlock = {};
      ownHold = false;
      return {true, true};
    }
    return {!keyboardBlock.blocked, false};
  }
  std::vector<FilterInfo> filters() const override {
    auto list = filtersAhead;
    if (filter_) list.push_back(FilterInfo{ownPid, true, true, true, enabled});
    return list;
  }

  // --- What the test sets.
  bool setRecallHotkey(std::uint16_t keyCode, std::uint64_t modifiers) override {
    recallHotkey = {keyCode, modifiers};
    return problemText.empty();
  }
  std::string problem() const override { return problemText; }

  bool available = true;
  std::string unavailableReason = "input capture unavailable";
  // The recall hotkey last handed over (key code, modifier flags), and what the adapter
  // reports as its problem.
  std::optional<std::pair<std::uint16_t, std::uint64_t>> recallHotkey;
  std::string problemText;
  bool refuseInstall = false;
  KeyboardBlock keyboardBlock;
  // The block is a hold of this program's own, which a drain releases.
  bool ownHold = false;
  // Other programs' filters, listed ahead of ours.
  std::vector<FilterInfo> filtersAhead;
  std::int32_t ownPid = 4242;
  // Modifier flags the scripted keyboard holds; every event carries them.
  std::uint64_t flags = 0;

  // --- What the test reads.
  struct Delivered {
    InputEvent event;
    InputVerdict verdict;
  };
  std::vector<Delivered> delivered;
  int prompts = 0;
  int installs = 0;
  int reenables = 0;
  int drainCalls = 0;
  bool enabled = false;
  std::size_t swallowedCount() const {
    return static_cast<std::size_t>(std::count_if(delivered.begin(), delivered.end(), [](auto& d) {
      return d.verdict == InputVerdict::swallow;
    }));
  }

  // --- The scripted hardware. Each returns the filter's verdict.
  // Mouse motion by (dx, dy): a drag while a button is held.
  InputVerdict move(std::int64_t dx, std::int64_t dy) {
    InputEvent e = base(InputEventType::mouseMoved);
    if (held_[0])
      e.type = InputEventType::leftMouseDragged;
    else if (held_[1])
      e.type = InputEventType::rightMouseDragged;
    else if (held_[2] || held_[3] || held_[4]) {
      e.type = InputEventType::otherMouseDragged;
      e.button = heldOther();
    }
    e.deltaX = dx;
    e.deltaY = dy;
    if (cursor_.coupled)
      e.location = cursor_.clamped({cursor_.position.x + static_cast<double>(dx),
                                    cursor_.position.y + static_cast<double>(dy)});
    if (cursor_.coupled) cursor_.position = e.location;
    return deliver(e);
  }
  // Moves the cursor to `to` as a mouse would, with the deltas that takes.
  InputVerdict moveTo(Point to) {
    return move(static_cast<std::int64_t>(to.x - cursor_.position.x),
                static_cast<std::int64_t>(to.y - cursor_.position.y));
  }
  InputVerdict press(MouseButton button, std::int64_t clickState = 1) {
    held_[index(button)] = true;
    return click(button, true, clickState);
  }
  InputVerdict release(MouseButton button, std::int64_t clickState = 1) {
    held_[index(button)] = false;
    return click(button, false, clickState);
  }
  InputVerdict keyDown(std::uint16_t code, bool autorepeat = false) {
    InputEvent e = base(InputEventType::keyDown);
    e.keyCode = code;
    e.autorepeat = autorepeat;
    return deliver(e);
  }
  InputVerdict keyUp(std::uint16_t code) {
    InputEvent e = base(InputEventType::keyUp);
    e.keyCode = code;
    return deliver(e);
  }
  // The modifier keys now held change to `newFlags` (a modifier key went down or up).
  InputVerdict modifiers(std::uint64_t newFlags, std::uint16_t code = 0) {
    flags = newFlags;
    InputEvent e = base(InputEventType::flagsChanged);
    e.keyCode = code;
    return deliver(e);
  }
  InputVerdict scroll(std::int64_t horizontal, std::int64_t vertical) {
    InputEvent e = base(InputEventType::scrollWheel);
    e.scrollHorizontal = horizontal;
    e.scrollVertical = vertical;
    return deliver(e);
  }
  // Any event as given, e.g. one that another program synthesised.
  InputVerdict inject(InputEvent e) { return deliver(e); }
  // The system switches the filter off, as after a slow callback.
  InputVerdict disableFilter() {
    enabled = false;
    return deliver(base(InputEventType::filterDisabledByTimeout));
  }

  // Events this program posted come back through the filter, as on a real desktop.
  void echo(InputEvent e) {
    loop_.post([alive = std::weak_ptr<int>(alive_), this, e] {
      if (alive.lock()) deliver(e);
    });
  }

 private:
  static int index(MouseButton b) { return static_cast<int>(b); }
  MouseButton heldOther() const {
    for (int i = 2; i < 5; ++i)
      if (held_[i]) return static_cast<MouseButton>(i);
    return MouseButton::center;
  }
  InputEvent base(InputEventType type) const {
    InputEvent e;
    e.type = type;
    e.location = cursor_.position;
    e.flags = flags;
    return e;
  }
  InputVerdict click(MouseButton button, bool down, std::int64_t clickState) {
    InputEventType type;
    switch (button) {
      case MouseButton::left:
        type = down ? InputEventType::leftMouseDown : InputEventType::leftMouseUp;
        break;
      case MouseButton::right:
        type = down ? InputEventType::rightMouseDown : InputEventType::rightMouseUp;
        break;
      default:
        type = down ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
        break;
    }
    InputEvent e = base(type);
    e.button = button;
    e.clickState = clickState;
    return deliver(e);
  }
  InputVerdict deliver(const InputEvent& e) {
    InputVerdict verdict = InputVerdict::pass;
    if (filter_ && (enabled || raw(e.type) >= raw(InputEventType::filterDisabledByTimeout)))
      verdict = filter_(e);
    delivered.push_back({e, verdict});
    return verdict;
  }

  EventLoop& loop_;
  SimCursor& cursor_;
  Filter filter_;
  bool held_[5] = {false, false, false, false, false};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Posting into the simulated desktop: every posted event is recorded and comes back through
// the capture's filter marked as this program's own; posted motion and warps move the cursor.
class SimInputInjection final : public InputInjection {
 public:
  SimInputInjection(SimCursor& cursor, SimInputCapture& capture)
      : cursor_(cursor), capture_(capture) {}

  struct Posted {
    enum class Kind { mouse, key, modifiers, scroll } kind;
    Mouse mouse;
    std::uint16_t keyCode = 0;
    bool down = false;
    std::uint64_t flags = 0;
    std::int32_t horizontal = 0;
    std::int32_t vertical = 0;
  };
  std::vector<Posted> posted;
  // No location can be read (the platform's query failed).
  bool locationUnknown = false;

  void postMouse(const Mouse& m) override {
    posted.push_back({Posted::Kind::mouse, m, 0, false, m.flags, 0, 0});
    InputEvent e;
    e.type = m.type;
    e.location = m.location;
    e.button = m.button;
    e.clickState = m.clickState;
    e.flags = m.flags;
    const auto t = raw(m.type);
    if (t == 5 || t == 6 || t == 7 || t == 27) {
      e.deltaX = static_cast<std::int64_t>(m.location.x - cursor_.position.x);
      e.deltaY = static_cast<std::int64_t>(m.location.y - cursor_.position.y);
      cursor_.position = m.location;
    }
    echo(e);
  }
  void postKey(std::uint16_t keyCode, bool down, std::uint64_t flags) override {
    posted.push_back({Posted::Kind::key, {}, keyCode, down, flags, 0, 0});
    InputEvent e;
    e.type = down ? InputEventType::keyDown : InputEventType::keyUp;
    e.location = cursor_.position;
    e.keyCode = keyCode;
    e.flags = flags;
    echo(e);
  }
  void postModifiers(std::uint64_t flags) override {
    posted.push_back({Posted::Kind::modifiers, {}, 0, false, flags, 0, 0});
    InputEvent e;
    e.type = InputEventType::flagsChanged;
    e.location = cursor_.position;
    e.flags = flags;
    echo(e);
  }
  void postScroll(std::int32_t horizontal, std::int32_t vertical, std::uint64_t flags) override {
    posted.push_back({Posted::Kind::scroll, {}, 0, false, flags, horizontal, vertical});
    InputEvent e;
    e.type = InputEventType::scrollWheel;
    e.location = cursor_.position;
    e.scrollHorizontal = horizontal;
    e.scrollVertical = vertical;
    e.flags = flags;
    echo(e);
  }
  void warp(Point to) override {
    cursor_.position = to;
    cursor_.warps.push_back(to);
  }
  std::optional<Point> cursorLocation() const override {
    if (locationUnknown) return std::nullopt;
    return cursor_.position;
  }
  void hideCursor() override { cursor_.hidden = true; }
  void showCursor() override { cursor_.hidden = false; }
  void setCursorCoupled(bool coupled) override { cursor_.coupled = coupled; }

 private:
  void echo(InputEvent e) {
    e.isOwn = true;
    e.isRealUserInput = false;
    capture_.echo(e);
  }

  SimCursor& cursor_;
  SimInputCapture& capture_;
};

}  // namespace lumivane::sim
