/*
 * Replays input from the peer that controls this machine. Each handler first passes gateInjection
 * and parses its message. It then updates the held-button, held-key and modifier state in
 * injection_ and posts the event through the input-injection port. handleRemoteMouseDelta also
 * moves a virtual cursor and uses its edge zones to decide whether control returns to the
 * controller or is redirected to a third machine; either way it ends the session in handoff_.
 * releaseHeldInput posts releases for every press still tracked, so a session ends with nothing
 * pressed.
 */
#include <algorithm>

#include "core/input/HandoffGeometry.hpp"
#include "core/input/InjectedFlags.hpp"
#include "core/input/InputGate.hpp"
#include "core/input/MacKeyCode.hpp"
#include "core/input/WindowsVirtualKey.hpp"
#include "engine/InputSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace S = InputSupport;

namespace {
// Minimum seconds between two drop log lines that share a time stamp; drops in between are silent.
constexpr double kDropLogInterval = 1.0;

// The enum's underlying value serves as the button number for injectedEventNumber.
int buttonNumber(MouseButton b) {
  return static_cast<int>(b);
}
}  // namespace

// InputGate decides from the session flag, the controlling peer and the sender. A refusal is
// logged at most once per kDropLogInterval, with one time stamp shared by every event kind, and
// false tells the caller to drop the event.
bool ShareManager::gateInjection(const std::string& kind, const std::string& from) {
  const auto& h = handoff_;
  if (InputGate::allowsInjection(h.published.isBeingControlledRemotely.get(), h.controlledByPeerId,
                                 from))
    return true;
  const double now = ports_.loop.now();
  if (now - injection_.lastInjectDropLogTime >= kDropLogInterval) {
    injection_.lastInjectDropLogTime = now;
    debugLog("RECEIVER " + kind + ": DROPPED from " + peerName(from) +
             " \u2014 not the controlling peer or no session (#141). controlledBy=" +
             (h.controlledByPeerId ? peerName(*h.controlledByPeerId) : std::string("nil")) +
             " session=" + S::flag(h.published.isBeingControlledRemotely.get()));
  }
  return false;
}

// The virtual cursor: motion moves it, the edges decide where control goes.
void ShareManager::handleRemoteMouseDelta(const std::string& key, const std::string& message) {
  if (!gateInjection("MOUSE_DELTA", key)) return;
  auto delta = Wire::MouseDelta::parse(message);
  if (!delta) return;
  auto& inj = injection_;
  auto& h = handoff_;
  namespace G = HandoffGeometry;
  const auto area = displayArea();
  // The virtual position accumulates unclamped deltas; only the posted point p is clamped, so
  // isBeyondEdge below can still see the cursor past the return edge.
  inj.virtualMousePosition.x += delta->dx;
  inj.virtualMousePosition.y += delta->dy;
  const Point p = G::clampedIntoArea(inj.virtualMousePosition, area);

  InputEventType type = InputEventType::mouseMoved;
  MouseButton button = MouseButton::left;
  // Wire types 6 and 7 choose left and right drags outright. Otherwise held state picks the drag
  // kind: left before right, then the most recently pressed other button. Plain motion is used
  // when nothing is held.
  if (delta->type == 6) {
    type = InputEventType::leftMouseDragged;
  } else if (delta->type == 7) {
    type = InputEventType::rightMouseDragged;
    button = MouseButton::right;
  } else if (inj.remoteLeftButtonDown) {
    type = InputEventType::leftMouseDragged;
  } else if (inj.remoteRightButtonDown) {
    type = InputEventType::rightMouseDragged;
    button = MouseButton::right;
  } else if (!inj.pressedOtherButtons.empty()) {
    type = InputEventType::otherMouseDragged;
    button = inj.pressedOtherButtons.back();
  }
  // Plain motion carries event number 0; drags take the current number of the button they drag
  // with.
  const std::int64_t number = type == InputEventType::mouseMoved
                                  ? 0
                                  : inj.injectedEventNumber.current(buttonNumber(button));
  ports_.inputInjection.postMouse({type, p, button, 0, number, inj.inboundModifierFlags});
  ports_.inputInjection.warp(p);
  inj.lastRemoteWarpPos = p;
  // Once the motion is posted: writing the line must not hold it up.
  debugLog("RECEIVER delta: dx=" + S::whole(delta->dx) + " dy=" + S::whole(delta->dy) +
           " -> virtualPos=" + S::point(inj.virtualMousePosition));

  const double now = ports_.loop.now();
  const auto controller = h.controlledByPeerId;
  // The loop stops as soon as the session is over. Within controlSwitchCooldown of the last
  // switch, the edge control came in by is skipped, so arriving across it does not at once hand
  // control onward.
  for (SelectedEdge edge : kAllEdges) {
    if (!h.published.isBeingControlledRemotely.get()) return;
    if (now - h.lastControlSwitchTime <= controlSwitchCooldown && h.remoteEntryEdge == edge)
      continue;
    if (!G::inEdgeZone(p, edge, area)) continue;
    std::optional<std::string> target;
    // Topology adjacency is tried first. The user's edgePeerMap is only the fallback, and a mapped
    // peer counts only while it is connected.
    if (topologyActive()) target = resolveAdjacentPeer(edge, p);
    if (!target) {
      const auto& map = layout_.published.edgePeerMap.get();
      if (auto mapped = map.find(edge);
          mapped != map.end() && connections_.contains(mapped->second))
        target = mapped->second;
    }
    // A target that is neither the controller nor connected is handled the same as no target.
    if (!target || (*target != controller && !connections_.contains(*target))) {
      // Nothing lies beyond: the cursor stops at this edge.
      inj.virtualMousePosition = G::clampedIntoArea(inj.virtualMousePosition, area);
      continue;
    }
    // Reaching the controller's side never releases here. The first such edge is adopted as the
    // return edge, and the release below happens once the cursor goes beyond it.
    if (target == controller) {
      if (!h.remoteReturnEdge) {
        debugLog("Return edge resolved to controller on " + std::string(rawValue(edge)) +
                 "; adopting it and releasing via backHit.");
        h.remoteReturnEdge = edge;
      }
      continue;
    }
    // A third machine: the controller redirects there.
    const auto& topology = layout_.published.peerTopology.get();
    const auto placed = topology.find(*target);
    // forwardFractions receives the target's topology entry only when topology is active and the
    // target is placed; otherwise it gets null.
    const TopologyEntry* entry =
        topologyActive() && placed != topology.end() ? &placed->second : nullptr;
    const CanvasPoint mine{layout_.published.myCanvasX.get(), layout_.published.myCanvasY.get()};
    const Point f = G::forwardFractions(p, area, entry, mine);
    debugLog("FORWARD: cursor hit " + std::string(rawValue(edge)) + " edge at " + S::point(p) +
             " \u2192 telling controller to redirect to " + peerName(*target));
    // Without a connected controller neither Forward nor ReleaseControl is sent, yet the session
    // is still ended locally below.
    const bool controllerConnected = controller && connections_.contains(*controller);
    if (controllerConnected)
      sendDirect(*controller,
                 Wire::Forward{*target, std::string(rawValue(edge)), f.x, f.y}.build());
    const Point clamped = G::clampedIntoArea(inj.virtualMousePosition, area);
    const Point r = G::areaFractions(clamped, area);
    // Stamping the switch time starts the cooldown. Clearing both edges, the session flag and the
    // controller makes the next delta stop at the first loop check.
    h.lastControlSwitchTime = now;
    h.remoteReturnEdge.reset();
    h.remoteEntryEdge.reset();
    h.published.isBeingControlledRemotely.set(false);
    h.controlledByPeerId.reset();
    if (controllerConnected) sendDirect(*controller, Wire::ReleaseControl{r}.build());
    // The local cursor is put back inside the area, pulled in from the clamped exit point, rather
    // than left on the edge it crossed.
    warpLocalCursor(G::pulledIn(clamped, area, 15));
    return;
  }

  // Back through the edge that leads to the controller.
  if (h.remoteReturnEdge && now - h.lastControlSwitchTime > controlSwitchCooldown &&
      G::isBeyondEdge(inj.virtualMousePosition, *h.remoteReturnEdge, area)) {
    // This release needs the cooldown to have passed and the unclamped position to lie beyond the
    // return edge. The clamped point supplies the fractions sent in ReleaseControl.
    const Point c = G::clampedIntoArea(inj.virtualMousePosition, area);
    debugLog("Virtual cursor went out of bounds (" + std::string(rawValue(*h.remoteReturnEdge)) +
             ") at " + S::point(inj.virtualMousePosition) + ". Releasing control. Edge pos: (" +
             S::real(c.x) + ", " + S::real(c.y) + ")");
    h.lastControlSwitchTime = now;
    h.remoteReturnEdge.reset();
    h.remoteEntryEdge.reset();
    h.published.isBeingControlledRemotely.set(false);
    const std::string release = Wire::ReleaseControl{G::areaFractions(c, area)}.build();
    // When the controller is no longer connected, the release is broadcast instead of sent to it.
    if (controller && connections_.contains(*controller))
      sendDirect(*controller, release);
    else
      broadcast(release);
    h.controlledByPeerId.reset();
  }
}

// Wire types 1 to 4 set or clear the left or right held flag and are cast straight to
// InputEventType. Types 1 and 3 are presses, and 3 and 4 use the right button. Any other type is
// logged and dropped without posting.
void ShareManager::handleRemoteMouseEvent(const std::string& key, const std::string& message) {
  if (!gateInjection("MOUSE_BUTTON", key)) return;
  auto parsed = Wire::MouseButton::parse(message);
  if (!parsed) return;
  auto& inj = injection_;
  const std::uint32_t type = parsed->type;
  if (type == 1) inj.remoteLeftButtonDown = true;
  if (type == 2) inj.remoteLeftButtonDown = false;
  if (type == 3) inj.remoteRightButtonDown = true;
  if (type == 4) inj.remoteRightButtonDown = false;
  const Point p = HandoffGeometry::clampedIntoArea(inj.virtualMousePosition, displayArea());
  const auto received = [&] {
    debugLog("RECEIVER MOUSE_BUTTON: type=" + std::to_string(type) + " virtualPos=" + S::point(p) +
             " isBeingControlled=" + S::flag(handoff_.published.isBeingControlledRemotely.get()));
  };
  if (type < 1 || type > 4) {
    received();
    debugLog("RECEIVER MOUSE_BUTTON: event creation failed for type=" + std::to_string(type));
    return;
  }
  const bool down = type == 1 || type == 3;
  const MouseButton button = type >= 3 ? MouseButton::right : MouseButton::left;
  // clicks derives the posted click state from the sender's value, the direction and the current
  // time.
  const std::int64_t clickState =
      inj.clicks.clickState(parsed->clickState, down, ports_.loop.now());
  // Presses and releases go through press() and release() for this button; drags between them use
  // current() for the same button.
  const std::int64_t number = down ? inj.injectedEventNumber.press(buttonNumber(button))
                                   : inj.injectedEventNumber.release(buttonNumber(button));
  // The cursor is warped before posting, so the click lands where the virtual cursor is.
  ports_.inputInjection.warp(p);
  inj.lastRemoteWarpPos = p;
  ports_.inputInjection.postMouse(
      {static_cast<InputEventType>(type), p, button, clickState, number, inj.inboundModifierFlags});
  // Both lines once the click is posted: writing them must not hold it up.
  received();
  const auto& c = capture_;
  debugLog("RECEIVER MOUSE_BUTTON: posted type=" + std::to_string(type) +
           " clickState=" + std::to_string(clickState) + " at " + S::point(p) + " flags=0x" +
           S::hex(inj.inboundModifierFlags) + " sesFlags=0x" + S::hex(inj.inboundModifierFlags) +
           " hidBtn L=" + S::flag(c.localLeftDown) + " R=" + S::flag(c.localRightDown) +
           " C=false sesBtn L=" + S::flag(inj.remoteLeftButtonDown) +
           " R=" + S::flag(inj.remoteRightButtonDown) +
           " C=" + S::flag(!inj.pressedOtherButtons.empty()) + " front=nil");
}

void ShareManager::handleRemoteOtherMouseEvent(const std::string& key, const std::string& message) {
  if (!gateInjection("OTHER_MOUSE_BUTTON", key)) return;
  auto parsed = Wire::OtherMouseButton::parse(message);
  if (!parsed) return;
  auto& inj = injection_;
  // Any type other than otherMouseDown counts as a release.
  const bool down = parsed->type == raw(InputEventType::otherMouseDown);
  const auto button = static_cast<MouseButton>(parsed->button);
  auto& held = inj.pressedOtherButtons;
  // Removing first and re-appending on a press keeps each button once, in press order, so back()
  // is the most recent held button used for drags.
  std::erase(held, button);
  if (down) held.push_back(button);
  const Point p = HandoffGeometry::clampedIntoArea(inj.virtualMousePosition, displayArea());
  const std::int64_t number = down ? inj.injectedEventNumber.press(buttonNumber(button))
                                   : inj.injectedEventNumber.release(buttonNumber(button));
  ports_.inputInjection.warp(p);
  inj.lastRemoteWarpPos = p;
  // A missing click state is posted as 1.
  ports_.inputInjection.postMouse(
      {down ? InputEventType::otherMouseDown : InputEventType::otherMouseUp, p, button,
       parsed->clickState.value_or(1), number, inj.inboundModifierFlags});
}

void ShareManager::handleRemoteKeyEvent(const std::string& key, const std::string& message) {
  if (!gateInjection("KEY", key)) return;
  auto parsed = Wire::Key::parse(message);
  if (!parsed) return;
  auto& inj = injection_;
  // Key type 10 counts as a press; every other type is a release.
  const bool down = parsed->type == 10;
  auto& injection = ports_.inputInjection;
  auto track = [&inj, down](std::uint16_t code) {
    std::erase(inj.pressedKeys, code);
    if (down) inj.pressedKeys.push_back(code);
  };

  auto platform = connections_.peerPlatforms.find(key);
  // A Windows peer sends virtual-key codes. Modifier keys only update and post
  // inboundModifierFlags, other keys are mapped through vkToCgKey, and unmapped codes are dropped.
  if (platform != connections_.peerPlatforms.end() && platform->second == "windows") {
    if (auto modifier = windowsVkToModifierFlag(parsed->keyCode)) {
      if (down)
        inj.inboundModifierFlags |= *modifier;
      else
        inj.inboundModifierFlags &= ~*modifier;
      injection.postModifiers(inj.inboundModifierFlags);
      return;
    }
    const auto& table = vkToCgKey();
    auto mac = table.find(parsed->keyCode);
    if (mac == table.end()) {
      debugLog("Unknown Windows VK " + std::to_string(parsed->keyCode) + " \u2014 ignoring.");
      return;
    }
    track(mac->second);
    // This path posts the tracked modifiers, not the flags the peer sent with the key.
    injection.postKey(mac->second, down, inj.inboundModifierFlags);
    return;
  }

  // Other peers send this machine's key codes, and macKeyCode refuses any that do not fit 16 bits;
  // those refusals are logged on their own rate-limited time stamp.
  const auto code = macKeyCode(parsed->keyCode);
  if (!code) {
    const double now = ports_.loop.now();
    if (now - inj.lastKeyCodeDropLogTime >= kDropLogInterval) {
      inj.lastKeyCodeDropLogTime = now;
      debugLog("RECEIVER KEY: DROPPED key code " + std::to_string(parsed->keyCode) + " from " +
               peerName(key) + " \u2014 wider than the 16 bits a key code has.");
    }
    return;
  }
  // Here the peer's flags overwrite the tracked modifiers, and the key is posted with the flags
  // exactly as received.
  inj.inboundModifierFlags = InjectedFlags::modifiers(parsed->flags);
  track(*code);
  injection.postKey(*code, down, parsed->flags);
}

void ShareManager::handleRemoteFlagsEvent(const std::string& key, const std::string& message) {
  if (!gateInjection("FLAGS", key)) return;
  auto parsed = Wire::Flags::parse(message);
  if (!parsed) return;
  // Only the modifier bits are remembered for later events, though the full flags are posted.
  injection_.inboundModifierFlags = parsed->flags & InjectedFlags::modifierMask;
  ports_.inputInjection.postModifiers(parsed->flags);
}

void ShareManager::handleRemoteScrollEvent(const std::string& key, const std::string& message) {
  if (!gateInjection("SCROLL", key)) return;
  auto parsed = Wire::Scroll::parse(message);
  if (!parsed) return;
  // Scrolls carry the tracked modifiers, so one held over a scroll applies to it.
  ports_.inputInjection.postScroll(parsed->dx, parsed->dy, injection_.inboundModifierFlags);
}

// Clears the modifiers first, then posts releases at the real cursor location, or at the virtual
// position when that is unknown. Left and right buttons go first, then other buttons and keys in
// reverse press order, then a modifier reset. Every tracked list ends empty, so a second call
// posts only the modifier reset.
void ShareManager::releaseHeldInput() {
  auto& inj = injection_;
  auto& injection = ports_.inputInjection;
  inj.inboundModifierFlags = 0;
  const Point p = injection.cursorLocation().value_or(inj.virtualMousePosition);
  if (inj.remoteLeftButtonDown) {
    injection.postMouse({InputEventType::leftMouseUp, p, MouseButton::left, 0,
                         inj.injectedEventNumber.release(buttonNumber(MouseButton::left)), 0});
    debugLog("RECEIVER session end: released held LEFT button (#141).");
  }
  if (inj.remoteRightButtonDown) {
    injection.postMouse({InputEventType::rightMouseUp, p, MouseButton::right, 0,
                         inj.injectedEventNumber.release(buttonNumber(MouseButton::right)), 0});
    debugLog("RECEIVER session end: released held RIGHT button (#141).");
  }
  inj.remoteLeftButtonDown = false;
  inj.remoteRightButtonDown = false;
  // Last pressed, first released, as fingers lifting would.
  for (auto b = inj.pressedOtherButtons.rbegin(); b != inj.pressedOtherButtons.rend(); ++b)
    injection.postMouse({InputEventType::otherMouseUp, p, *b, 0,
                         inj.injectedEventNumber.release(buttonNumber(*b)), 0});
  inj.pressedOtherButtons.clear();
  for (auto k = inj.pressedKeys.rbegin(); k != inj.pressedKeys.rend(); ++k)
    injection.postKey(*k, false, 0);
  inj.pressedKeys.clear();
  injection.postModifiers(0);
}

// The cursor is left hidden and decoupled, while showCursorOnAllDisplays leaves it shown and
// coupled.
void ShareManager::hideCursorOnAllDisplays() {
  auto& injection = ports_.inputInjection;
  injection.hideCursor();
  injection.setCursorCoupled(true);
  injection.setCursorCoupled(false);
}

void ShareManager::showCursorOnAllDisplays() {
  auto& injection = ports_.inputInjection;
  injection.showCursor();
  injection.setCursorCoupled(true);
}

}  // namespace lumivane
