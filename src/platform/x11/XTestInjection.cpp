#include "platform/x11/XTestInjection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <cmath>
#include <vector>

#include "platform/x11/KeyCodes.hpp"

namespace lumivane::x11 {

namespace {

constexpr std::uint16_t capsLockKey = 0x39;

unsigned x11Button(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return Button1;
    case MouseButton::right:
      return Button3;
    case MouseButton::center:
      return Button2;
    case MouseButton::back:
      return 8;
    case MouseButton::forward:
      return 9;
  }
  return Button1;
}

}  // namespace

std::unique_ptr<XTestInjection> XTestInjection::create(std::shared_ptr<XConnection> connection,
                                                       Log log, std::string* whyNot) {
  Display* display = connection->display();
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    if (whyNot != nullptr) *whyNot = "the X server lacks the XTEST extension";
    return nullptr;
  }
  // XFixes answers only clients that have told it their version.
  if (!XFixesQueryExtension(display, &event, &error) ||
      !XFixesQueryVersion(display, &major, &minor) || major < 4) {
    if (whyNot != nullptr) *whyNot = "the X server lacks the XFIXES extension (version 4)";
    return nullptr;
  }
  // Posted input must not wait behind another client's grab of the server.
  XTestGrabControl(display, True);
  return std::unique_ptr<XTestInjection>(new XTestInjection(std::move(connection), std::move(log)));
}

XTestInjection::XTestInjection(std::shared_ptr<XConnection> connection, Log log)
    : connection_(std::move(connection)), log_(std::move(log)) {
  // Asking the server for the lock before each key would put a round trip on every key's way;
  // its notifications keep the state instead, and the last one is always the server's latest.
  Display* display = connection_->display();
  int opcode = 0, eventBase = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &eventBase, &error, &major, &minor) ||
      !XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask,
                             XkbModifierLockMask))
    return;
  xkbEvents_ = connection_->onEvent([this, eventBase](XEvent& event) {
    if (event.type != eventBase) return;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    if (xkb.any.xkb_type == XkbStateNotify) capsLocked_ = (xkb.state.locked_mods & LockMask) != 0;
  });
  capsLocked_ = askCapsLock();
}

XTestInjection::~XTestInjection() {
  releaseAll();
  showCursor();
  connection_->setCursorHeld(false);
}

Point XTestInjection::moveTo(Point to) {
  const Point root = connection_->toRoot(to);
  const Point at{static_cast<double>(std::lround(root.x)),
                 static_cast<double>(std::lround(root.y))};
  connection_->ownInput().posted(connection_->nextRequestSerial(), OwnInput::Kind::motion, 0, at);
  XTestFakeMotionEvent(connection_->display(), -1, static_cast<int>(at.x), static_cast<int>(at.y),
                       CurrentTime);
  return at;
}

void XTestInjection::button(unsigned button, bool down) {
  if (down == heldButtons_.contains(button) && button < 4) return;
  connection_->ownInput().posted(connection_->nextRequestSerial(),
                                 down ? OwnInput::Kind::buttonPress : OwnInput::Kind::buttonRelease,
                                 button);
  XTestFakeButtonEvent(connection_->display(), button, down ? True : False, CurrentTime);
  if (down)
    heldButtons_.insert(button);
  else
    heldButtons_.erase(button);
}

void XTestInjection::key(unsigned keycode, bool down) {
  // The server repeats a held key by itself; a second press would only confuse it.
  if (down == heldKeys_.contains(keycode)) return;
  connection_->ownInput().posted(connection_->nextRequestSerial(),
                                 down ? OwnInput::Kind::keyPress : OwnInput::Kind::keyRelease,
                                 keycode);
  XTestFakeKeyEvent(connection_->display(), keycode, down ? True : False, CurrentTime);
  connection_->ownInput().setKeyHeld(keycode, down);
  if (down)
    heldKeys_.insert(keycode);
  else
    heldKeys_.erase(keycode);
}

void XTestInjection::syncModifiers(std::uint64_t flags) {
  for (auto [macKey, down] : modifiers_.changesFor(flags)) {
    if (auto keycode = KeyCodes::x11FromMac(macKey)) key(*keycode, down);
    modifiers_.update(macKey, down);
  }
}

std::optional<bool> XTestInjection::askCapsLock() const {
  XkbStateRec state{};
  if (XkbGetState(connection_->display(), XkbUseCoreKbd, &state) != Success) return std::nullopt;
  return (state.locked_mods & LockMask) != 0;
}

void XTestInjection::syncCapsLock(std::uint64_t flags) {
  const auto on = capsLocked_ ? capsLocked_ : askCapsLock();
  const bool wanted = (flags & EventFlag::capsLock) != 0;
  if (!on || *on == wanted) return;
  // A lock toggles on a press; tapping the key is what a keyboard would do. Its notification
  // comes later: until then the lock is as the tap left it.
  const auto keycode = KeyCodes::x11FromMac(capsLockKey);
  key(*keycode, true);
  key(*keycode, false);
  if (xkbEvents_) capsLocked_ = wanted;
}

void XTestInjection::dropped(std::uint16_t keyCode) {
  const double now = connection_->loop().now();
  if (now - lastDropLogTime_ < 1.0) return;
  lastDropLogTime_ = now;
  if (log_)
    log_("X11 injection: macOS key code " + std::to_string(keyCode) +
         " has no key on this keyboard — dropped.");
}

void XTestInjection::postMouse(const Mouse& event) {
  syncModifiers(event.flags);
  const Point at = moveTo(event.location);
  switch (event.type) {
    case InputEventType::leftMouseDown:
    case InputEventType::rightMouseDown:
    case InputEventType::otherMouseDown:
      button(x11Button(event.button), true);
      break;
    case InputEventType::leftMouseUp:
    case InputEventType::rightMouseUp:
    case InputEventType::otherMouseUp:
      button(x11Button(event.button), false);
      break;
    default:
      break;
  }
  connection_->flush();
  placed_ = Placed{connection_->nextRequestSerial(), connection_->eventsHandled(), at};
}

void XTestInjection::postKey(std::uint16_t keyCode, bool down, std::uint64_t flags) {
  if (keyCode == capsLockKey) {
    syncCapsLock(down ? flags | EventFlag::capsLock : flags);
    connection_->flush();
    return;
  }
  const auto keycode = KeyCodes::x11FromMac(keyCode);
  if (!keycode) {
    dropped(keyCode);
    return;
  }
  if (MacModifiers::isModifierKey(keyCode)) {
    key(*keycode, down);
    modifiers_.update(keyCode, down);
  } else {
    syncModifiers(flags);
    syncCapsLock(flags);
    key(*keycode, down);
  }
  connection_->flush();
}

void XTestInjection::postModifiers(std::uint64_t flags) {
  syncModifiers(flags);
  syncCapsLock(flags);
  connection_->flush();
}

void XTestInjection::postScroll(std::int32_t horizontal, std::int32_t vertical,
                                std::uint64_t flags) {
  syncModifiers(flags);
  // One wheel click per line: 4 up, 5 down, 6 left, 7 right.
  auto clicks = [this](std::int32_t lines, unsigned positive, unsigned negative) {
    const unsigned wheel = lines > 0 ? positive : negative;
    for (std::int64_t i = 0; i < std::llabs(lines); ++i) {
      button(wheel, true);
      button(wheel, false);
    }
  };
  clicks(vertical, 4, 5);
  clicks(horizontal, 6, 7);
  connection_->flush();
}

void XTestInjection::warp(Point to) {
  const Point exact = connection_->toRoot(to);
  const Point root{std::round(exact.x), std::round(exact.y)};
  // The engine warps to where it has just posted each motion: a second request, and a second
  // wake of the server, for every event of a moving mouse.
  if (placed_ && placed_->nextSerial == connection_->nextRequestSerial() &&
      placed_->eventsHandled == connection_->eventsHandled() && placed_->at == root)
    return;
  connection_->warpPointer(root);
}

std::optional<Point> XTestInjection::cursorLocation() const {
  const auto root = connection_->queryRootPointer();
  if (!root) return std::nullopt;
  connection_->processEventsSoonIfQueued();
  return connection_->toPoints(root->x, root->y);
}

void XTestInjection::hideCursor() {
  // The server counts hides per client; one is enough.
  if (cursorHidden_) return;
  cursorHidden_ = true;
  XFixesHideCursor(connection_->display(), connection_->root());
  connection_->flush();
}

void XTestInjection::showCursor() {
  if (!cursorHidden_) return;
  cursorHidden_ = false;
  XFixesShowCursor(connection_->display(), connection_->root());
  connection_->flush();
}

void XTestInjection::setCursorCoupled(bool coupled) {
  connection_->setCursorHeld(!coupled);
}

void XTestInjection::releaseAll() {
  // Ordinary keys before modifiers, so that nothing reads as a shortcut on the way out.
  std::vector<unsigned> keys(heldKeys_.begin(), heldKeys_.end());
  std::vector<unsigned> modifierKeys;
  for (auto keycode : keys) {
    auto mac = KeyCodes::macFromX11(keycode);
    if (mac && MacModifiers::isModifierKey(*mac))
      modifierKeys.push_back(keycode);
    else
      key(keycode, false);
  }
  for (auto keycode : modifierKeys)
    key(keycode, false);
  modifiers_.clear();
  std::vector<unsigned> buttons(heldButtons_.begin(), heldButtons_.end());
  for (auto b : buttons)
    button(b, false);
  connection_->flush();
}

}  // namespace lumivane::x11
