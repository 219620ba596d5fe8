/*
 * Installs the system input filter and decides, for each local input event, whether it goes to the
 * local system, starts a crossing to a peer or is forwarded to the peer under control.
 * setupInputTap installs the filter through the inputCapture port; when that fails it publishes
 * the reason and keeps a repeating timer that calls it again, while stopInputTap removes the
 * filter and cancels its timers. eventCallback re-enables a filter the system switched off and
 * passes every other event to handleInput. handleInput runs numbered checks in a fixed order,
 * routes edge hits through either the canvas topology or the edge map, and hands a chosen route to
 * startCrossing. Pointer motion and scroll are accumulated and sent at throttled intervals, and
 * flushPendingMotion runs before any other forwarded message, so motion and clicks keep their
 * order.
 */
#include <algorithm>

#include "core/input/HandoffGeometry.hpp"
#include "core/layout/FacingEdge.hpp"
#include "engine/InputSupport.hpp"
#include "engine/LayoutSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace S = InputSupport;

namespace {
// A filter the system switched off is switched on again at once; a permission that is missing
// is asked for again this often.
constexpr double kCaptureRetryInterval = 5.0;
// Minimum gap between EDGE-BLOCKED log lines; the focus check and the crossing check share one
// timestamp.
constexpr double kEdgeBlockedLogInterval = 2.0;
// Minimum gap between the two edge-miss log lines in routeWithCanvas, which share
// lastEdgeMissLogTime.
constexpr double kEdgeMissLogInterval = 1.0;
}  // namespace

// ------------------------------------------------------------------ the filter

void ShareManager::setupInputTap(bool promptIfDenied) {
  auto& c = capture_;
  bool prompt = false;
  // The permission prompt is shown at most once per launch; the retry timer always passes false.
  if (promptIfDenied && !c.axPromptedThisLaunch) {
    prompt = true;
    c.axPromptedThisLaunch = true;
  }
  // This is the outcome of the previous attempt, used only to gate logging, so a retry loop that
  // keeps failing stays quiet after its first failure.
  const bool granted = c.published.accessibilityGranted.get();
  const auto availability = ports_.inputCapture.availability(prompt);
  if (availability.available) {
    if (granted) debugLog("Input capture available.");
    const bool installed = ports_.inputCapture.install(
        [alive = std::weak_ptr<int>(alive_), this](const InputEvent& event) {
          if (!alive.lock()) return InputVerdict::pass;
          return eventCallback(event);
        });
    if (installed) {
      debugLog(c.axRetryTimer ? "Input filter installed successfully (recovered after retry)."
                              : "Input filter installed successfully.");
      c.published.inputCaptureReason.set({});
      c.published.accessibilityGranted.set(true);
      // Cancelled and replaced with an empty Timer, because armAXRetryTimerIfNeeded treats any
      // non-empty timer as already armed.
      c.axRetryTimer.cancel();
      c.axRetryTimer = Timer();
      c.inputFilterInstalled = true;
      // Runs after inputFilterInstalled is set, because applyRecallHotkey does nothing until then.
      applyRecallHotkey();
      return;
    }
    if (granted) debugLog("Failed to install the input filter.");
    c.published.inputCaptureReason.set("the input filter could not be installed");
  } else {
    if (granted) {
      debugLog("Input capture NOT available.");
      if (!availability.reason.empty()) debugLog("Input capture: " + availability.reason + ".");
    }
    c.published.inputCaptureReason.set(availability.reason);
  }
  // Both failure paths end here, marking capture as not granted and keeping one retry timer
  // running.
  c.published.accessibilityGranted.set(false);
  armAXRetryTimerIfNeeded();
}

void ShareManager::applyRecallHotkey() {
  if (!capture_.inputFilterInstalled) return;
  const auto& hotkey = reclaim_.published.recallHotkey.get();
  ports_.inputCapture.setRecallHotkey(hotkey.keyCode, hotkey.modifiers);
  // The port's problem() is published right after the hotkey is set, so a rejected hotkey shows up
  // as a warning.
  capture_.published.inputCaptureWarning.set(ports_.inputCapture.problem());
}

void ShareManager::armAXRetryTimerIfNeeded() {
  // An armed timer is left alone, so repeated failures never stack retry timers.
  if (capture_.axRetryTimer) return;
  capture_.axRetryTimer =
      ports_.loop.every(kCaptureRetryInterval, weakly([this] { setupInputTap(false); }));
}

void ShareManager::stopInputTap() {
  auto& c = capture_;
  // The port is asked to remove only a filter this object installed.
  if (c.inputFilterInstalled) ports_.inputCapture.remove();
  c.inputFilterInstalled = false;
  c.axRetryTimer.cancel();
  // Each timer is replaced after cancelling so that later code testing it sees it as unarmed.
  c.axRetryTimer = Timer();
  c.motionFlushTimer.cancel();
  c.motionFlushTimer = Timer();
  reclaim_.secureInputTimer.cancel();
  reclaim_.secureInputTimer = Timer();
}

// Converts the port's filter list into the form TapPrecedence compares against this process's id.
std::vector<TapPrecedence::Tap> ShareManager::currentTaps() const {
  std::vector<TapPrecedence::Tap> taps;
  for (const auto& f : ports_.inputCapture.filters())
    taps.push_back({f.pid, f.isSessionLevel, f.isFilter, f.wantsKeyboard, f.enabled});
  return taps;
}

void ShareManager::rearmInputTapIfOutranked() {
  if (!lifecycle_.published.isRunning.get() || !capture_.inputFilterInstalled) return;
  const auto myPid = static_cast<std::int32_t>(ports_.system.processId());
  if (!TapPrecedence::needsRearm(currentTaps(), myPid)) return;
  debugLog(
      "Filter re-arm: another keyboard filter is ahead of ours \u2014 re-inserting at head so "
      "Alt+Tab reaches the filter while controlling (#182).");
  // Removing and installing again puts the filter back at the head; stopInputTap also cancels the
  // secure-input timer.
  stopInputTap();
  setupInputTap(false);
  // Re-arming must not leave the keyboard-capture monitor off for the rest of the run.
  setupSecureInputMonitor();
}

InputVerdict ShareManager::eventCallback(const InputEvent& event) {
  if (event.type == InputEventType::filterDisabledByTimeout ||
      event.type == InputEventType::filterDisabledByUserInput) {
    // The system notices always pass; the filter is re-enabled only if this object installed it.
    if (capture_.inputFilterInstalled) {
      debugLog("Input filter was disabled by the system \u2014 re-enabling.");
      ports_.inputCapture.reenable();
    }
    return InputVerdict::pass;
  }
  return handleInput(event);
}

// ------------------------------------------------------------------ edges

DisplayGeometry::Bounds ShareManager::displayArea() const {
  const auto& g = geometry_;
  // Built from cached bounds; the last member is left value-initialised.
  return {g.cachedMinX, g.cachedMaxX, g.cachedMinY, g.cachedMaxY, {}};
}

bool ShareManager::inAnyEdgeZone(Point p) const {
  const auto area = displayArea();
  return std::any_of(kAllEdges.begin(), kAllEdges.end(),
                     [&](SelectedEdge e) { return HandoffGeometry::inEdgeZone(p, e, area); });
}

// When any mapped peer is connected, only mapped edges with a connected peer route. Otherwise the
// selected edge routes to the first connected peer in table order that is not in removedPeers.
std::optional<ShareManager::Route> ShareManager::routeWithEdgeMap(Point p) {
  const auto area = displayArea();
  const auto& map = layout_.published.edgePeerMap.get();
  const bool anyLive = std::any_of(map.begin(), map.end(), [&](const auto& entry) {
    return connections_.contains(entry.second);
  });
  if (anyLive) {
    for (const auto& [edge, peer] : map)
      if (connections_.contains(peer) && HandoffGeometry::inEdgeZone(p, edge, area))
        return Route{peer, edge};
    return std::nullopt;
  }
  const SelectedEdge edge = layout_.published.selectedEdge.get();
  if (!HandoffGeometry::inEdgeZone(p, edge, area)) return std::nullopt;
  const auto& removed = layout_.published.removedPeers.get();
  for (const auto& [key, record] : connections_.table)
    if (!removed.contains(key)) return Route{key, edge};
  return std::nullopt;
}

std::optional<ShareManager::Route> ShareManager::routeWithCanvas(Point p) {
  const auto area = displayArea();
  const double now = ports_.loop.now();
  auto& c = capture_;
  const auto& topology = layout_.published.peerTopology.get();
  for (SelectedEdge edge : kAllEdges) {
    if (!HandoffGeometry::inEdgeZone(p, edge, area)) continue;
    // The adjacent peer found from the topology wins; the edge map is only consulted after it
    // misses.
    if (auto peer = resolveAdjacentPeer(edge, p)) return Route{*peer, edge};
    if (now - c.lastEdgeMissLogTime >= kEdgeMissLogInterval) {
      c.lastEdgeMissLogTime = now;
      std::string list = "[";
      for (const auto& [id, entry] : topology) {
        if (list.size() > 1) list += ", ";
        list += "\"" + LayoutSupport::idPrefix(id) + ": x=" + std::to_string(entry.x) +
                ",y=" + std::to_string(entry.y) + "\"";
      }
      list += "]";
      debugLog("SENDER edge " + std::string(rawValue(edge)) + " hit at " + S::point(p) +
               " but resolveAdjacentPeer returned nil. topologyConfigured=" +
               S::flag(layout_.published.topologyConfigured.get()) + " peerTopology=" + list);
    }
    const auto& map = layout_.published.edgePeerMap.get();
    if (auto mapped = map.find(edge); mapped != map.end() && connections_.contains(mapped->second))
      return Route{mapped->second, edge};
  }

  // The fallback applies only when exactly one connection exists.
  if (connections_.table.size() != 1) return std::nullopt;
  const std::string peer = connections_.table.begin()->first;
  if (layout_.published.removedPeers.get().contains(peer)) return std::nullopt;
  // At a corner, the first edge in kAllEdges order whose zone holds the point is used.
  std::optional<SelectedEdge> edge;
  for (SelectedEdge e : kAllEdges)
    if (HandoffGeometry::inEdgeZone(p, e, area)) {
      edge = e;
      break;
    }
  if (!edge) return std::nullopt;
  const std::string edgeName(rawValue(*edge));
  if (auto placed = topology.find(peer); placed != topology.end()) {
    const auto& e = placed->second;
    const Rect peerRect{static_cast<double>(e.x), static_cast<double>(e.y),
                        static_cast<double>(e.w), static_cast<double>(e.h)};
    const auto facing = facingEdge(LayoutSupport::canvasRect(*this), peerRect);
    // If the peer is placed on the canvas and faces another edge, the hit is dropped. A peer with
    // no facing edge, or not placed at all, still routes.
    if (facing && *facing != *edge) {
      if (now - c.lastEdgeMissLogTime >= kEdgeMissLogInterval) {
        c.lastEdgeMissLogTime = now;
        debugLog("SENDER " + edgeName + " edge hit suppressed (#180): single peer " +
                 peerName(peer) + " faces " + std::string(rawValue(*facing)) + ", not " + edgeName +
                 ".");
      }
      return std::nullopt;
    }
  }
  debugLog("SENDER topology fallback: single connected peer " + peerName(peer) +
           " \u2014 routing " + edgeName + " edge hit at " + S::point(p) + ".");
  return Route{peer, *edge};
}

bool ShareManager::startCrossing(const Route& route, Point p) {
  const std::string& peer = route.peer;
  // A refused crossing returns false, and handleInput then lets the event continue to later steps.
  if (!connections_.contains(peer) || !isPeerConfirmed(peer)) return false;
  auto& h = handoff_;
  debugLog("SENDER edge hit at " + S::point(p) + ". Sending TAKE_CONTROL to " + peer +
           " (pending ACK).");
  // The pending state is set before sending; while pendingControlPeerId is set, handleInput allows
  // no further crossing, and lastControlSwitchTime starts the cooldown.
  h.pendingControlPeerId = peer;
  h.pendingControlEdge = route.edge;
  h.pendingControlWarpPoint.reset();
  h.controllingEdge = route.edge;
  h.lastControlSwitchTime = ports_.loop.now();

  const auto area = displayArea();
  const std::string edgeName(rawValue(route.edge));
  const auto& topology = layout_.published.peerTopology.get();
  const auto placed = topology.find(peer);
  HandoffGeometry::CrossingPosition position;
  // The canvas path needs both an active topology and a placed peer. Otherwise the legacy path
  // uses the peer's own offset, falling back to the global remote offset.
  if (topologyActive() && placed != topology.end()) {
    const CanvasPoint mine{layout_.published.myCanvasX.get(), layout_.published.myCanvasY.get()};
    position = HandoffGeometry::canvasCrossing(p, area, mine, placed->second);
    const Point canvas = HandoffGeometry::toCanvas(p, area, mine);
    debugLog("SENDER (topology): edge=" + edgeName + " pt=" + S::point(p) +
             " canvas=" + S::point(canvas) + " peer_canvas=(" + std::to_string(placed->second.x) +
             "," + std::to_string(placed->second.y) + ") norm=(" + S::real(position.fractions.x) +
             "," + S::real(position.fractions.y) + ")");
  } else {
    const auto& offsets = layout_.published.peerOffsets.get();
    const auto offset = offsets.find(peer);
    const Point used = offset != offsets.end() ? offset->second
                                               : Point{geometry_.published.remoteOffsetX.get(),
                                                       geometry_.published.remoteOffsetY.get()};
    position = HandoffGeometry::legacyCrossing(p, route.edge, used, area);
    debugLog("SENDER (legacy): edge=" + edgeName + " pt=" + S::point(p) + " span=(" +
             S::whole(area.maxX - area.minX) + "," + S::whole(area.maxY - area.minY) + ") norm=(" +
             S::real(position.fractions.x) + "," + S::real(position.fractions.y) + ")");
  }
  sendDirect(
      peer, Wire::TakeControl::make(route.edge, position.fields, position.fractions, peer).build());
  startPendingControlTimer(peer, false);
  return true;
}

// ------------------------------------------------------------------ every local event

InputVerdict ShareManager::handleInput(const InputEvent& event) {
  auto& c = capture_;
  auto& h = handoff_;
  // The raw numeric type is what the hotkey matcher and the wire messages carry.
  const std::uint32_t type = raw(event.type);
  const Point at = event.location;

  // 1. The recall hotkey, in every state.
  const auto& hotkey = reclaim_.published.recallHotkey.get();
  // Checked before any state test, so recall works while controlling, while controlled and while
  // idle, and the key press is swallowed.
  if (hotkey.firesOn(type, event.keyCode, event.flags)) {
    debugLog("Recall hotkey (" + hotkey.displayString() + ") triggered.");
    panicReset();
    return InputVerdict::swallow;
  }
  switch (event.type) {
    case InputEventType::leftMouseDown:
    case InputEventType::leftMouseUp:
      // Synthetic events are left out so that they do not change the tracked local button state.
      if (!event.isOwn) c.localLeftDown = event.type == InputEventType::leftMouseDown;
      break;
    case InputEventType::rightMouseDown:
    case InputEventType::rightMouseUp:
      if (!event.isOwn) c.localRightDown = event.type == InputEventType::rightMouseDown;
      break;
    default:
      break;
  }

  // 2. Controlled: local input only speaks to the reclaim policy.
  if (h.published.isBeingControlledRemotely.get()) {
    feedReclaimPolicy(event);
    return InputVerdict::pass;
  }

  // 3. One of our windows has keyboard focus: no crossing, no forwarding.
  if (!h.published.isControllingRemote.get()) {
    // Checked only when not controlling; a focused window of ours then passes every event locally.
    if (auto title = ports_.focus.keyWindowTitle()) {
      const double now = ports_.loop.now();
      if (event.type == InputEventType::mouseMoved && inAnyEdgeZone(at) &&
          now - c.lastEdgeBlockedLogTime > kEdgeBlockedLogInterval) {
        c.lastEdgeBlockedLogTime = now;
        debugLog("EDGE-BLOCKED: cursor=" + S::point(at) + " reason=keyWindow '" +
                 (title->empty() ? std::string("?") : *title) +
                 "' has focus \u2014 close it to cross (#134)");
      }
      return InputVerdict::pass;
    }
  }

  // 4. Our own synthetic events.
  if (event.isOwn) return InputVerdict::pass;

  // 5.
  const auto active = connections_.published.activeConnectionCount.get();
  // With no active connection, the controlling flag is dropped, so the later steps pass events to
  // the local system.
  if (active == 0 && h.published.isControllingRemote.get()) {
    h.published.isControllingRemote.set(false);
    debugLog("Connection lost. Reverting to LOCAL.");
  }

  // 6. Crossing; drags never start one.
  if (event.type == InputEventType::mouseMoved) {
    const double now = ports_.loop.now();
    const bool controlling = h.published.isControllingRemote.get();
    const bool peerReady = connections_.published.isPeerReady.get();
    const bool selfRemoved = LayoutSupport::selfTombstoned(*this);
    if (active > 0 && !controlling && inAnyEdgeZone(at)) {
      std::optional<std::string> reason;
      // Reasons are checked in order and only the first is logged; this block only logs and does
      // not decide.
      if (!peerReady)
        reason = "!isPeerReady";
      else if (selfRemoved)
        reason = "selfTombstoned (#179)";
      else if (h.pendingControlPeerId)
        reason = "pendingControlPeerId=" + *h.pendingControlPeerId;
      if (reason && now - c.lastEdgeBlockedLogTime > kEdgeBlockedLogInterval) {
        c.lastEdgeBlockedLogTime = now;
        debugLog("EDGE-BLOCKED: cursor=" + S::point(at) + " reason=" + *reason +
                 " controllingPeerId=" + S::orNil(h.controllingPeerId) + " controlledByPeerId=" +
                 S::orNil(h.controlledByPeerId) + " activeConnections=" + std::to_string(active));
      }
    }
    // Crossing also waits out controlSwitchCooldown since the last switch, which stops a cursor
    // parked at an edge from switching back and forth.
    const bool mayCross = !controlling && !h.published.isBeingControlledRemotely.get() &&
                          active != 0 && peerReady && !selfRemoved && !h.pendingControlPeerId &&
                          now - h.lastControlSwitchTime > controlSwitchCooldown;
    if (mayCross) {
      auto route = topologyActive() ? routeWithCanvas(at) : routeWithEdgeMap(at);
      // A refused route falls through to step 7 and, while not controlling, passes the event
      // locally.
      if (route && startCrossing(*route, at)) return InputVerdict::swallow;
    }
  }

  // 7. What to forward.
  const bool controlling = h.published.isControllingRemote.get();
  std::optional<std::string> message;
  switch (event.type) {
    case InputEventType::mouseMoved:
    case InputEventType::leftMouseDragged:
    case InputEventType::rightMouseDragged:
      // Motion while not controlling reaches step 8 and passes to the local system.
      if (!controlling) break;
      // Motion inside the send interval is carried, never dropped: a fast mouse moves the
      // remote cursor as far as the local one would have gone.
      c.motionAccumX += event.deltaX;
      c.motionAccumY += event.deltaY;
      // The last event's type is the one sent with the combined delta.
      c.motionAccumType = type;
      if (ports_.loop.now() - c.lastMouseSendTime < mouseThrottlingInterval) {
        if (!c.motionFlushTimer.isActive()) {
          // The wait is the rest of the current interval, clamped at zero, so at most one flush is
          // scheduled per interval.
          const double wait =
              std::max(0.0, c.lastMouseSendTime + mouseThrottlingInterval - ports_.loop.now());
          c.motionFlushTimer = ports_.loop.after(wait, weakly([this] { flushPendingMotion(); }));
        }
        return InputVerdict::swallow;
      }
      flushPendingMotion();
      return InputVerdict::swallow;
    case InputEventType::leftMouseDown:
    case InputEventType::leftMouseUp:
    case InputEventType::rightMouseDown:
    case InputEventType::rightMouseUp:
      // The button message carries the absolute location and the click state.
      message = Wire::MouseButton{type, at.x, at.y, event.clickState}.build();
      if (controlling) {
        // The line is written once the click is on its way: it must not hold the click up.
        sendToControlledPeer(*message);
        debugLog("SENDER MOUSE_BUTTON: type=" + std::to_string(type) + " clickState=" +
                 std::to_string(event.clickState) + " flags=0x" + S::hex(event.flags) +
                 " buttonState L=" + S::flag(c.localLeftDown) + " R=" + S::flag(c.localRightDown));
        return InputVerdict::swallow;
      }
      break;
    case InputEventType::keyDown:
    case InputEventType::keyUp:
      // Key and modifier messages are sent only from step 8, and so only while controlling.
      message = Wire::Key{type, event.keyCode, event.flags}.build();
      break;
    case InputEventType::flagsChanged:
      message = Wire::Flags{event.flags}.build();
      break;
    case InputEventType::scrollWheel: {
      if (!controlling) break;
      c.scrollAccumY += event.scrollVertical;
      c.scrollAccumX += event.scrollHorizontal;
      const double now = ports_.loop.now();
      // Scroll is sent at most once per interval; between sends it keeps accumulating, and each
      // axis is clamped to the int32 range.
      if (now - c.lastScrollSendTime >= scrollThrottlingInterval &&
          (c.scrollAccumX != 0 || c.scrollAccumY != 0)) {
        c.lastScrollSendTime = now;
        message = Wire::Scroll{static_cast<std::int32_t>(
                                   std::clamp<std::int64_t>(c.scrollAccumX, INT32_MIN, INT32_MAX)),
                               static_cast<std::int32_t>(
                                   std::clamp<std::int64_t>(c.scrollAccumY, INT32_MIN, INT32_MAX))}
                      .build();
        c.scrollAccumX = 0;
        c.scrollAccumY = 0;
      }
      break;
    }
    case InputEventType::otherMouseDown:
    case InputEventType::otherMouseUp:
    case InputEventType::otherMouseDragged:
      // Not forwarded to other editions, and then left to the local system.
      if (!controlling || !h.controllingPeerId || !forwardsOtherButtonsTo(*h.controllingPeerId))
        return InputVerdict::pass;
      // An other-button drag is sent as plain mouse motion. Unlike the path above, its flush timer
      // waits a full interval.
      if (event.type == InputEventType::otherMouseDragged) {
        c.motionAccumX += event.deltaX;
        c.motionAccumY += event.deltaY;
        c.motionAccumType = raw(InputEventType::mouseMoved);
        if (ports_.loop.now() - c.lastMouseSendTime >= mouseThrottlingInterval)
          flushPendingMotion();
        else if (!c.motionFlushTimer.isActive())
          c.motionFlushTimer =
              ports_.loop.after(mouseThrottlingInterval, weakly([this] { flushPendingMotion(); }));
        return InputVerdict::swallow;
      }
      message =
          Wire::OtherMouseButton{type, static_cast<std::uint32_t>(event.button), event.clickState}
              .build();
      break;
    default:
      break;
  }

  // 8. While controlling no event reaches the local system.
  if (!controlling) return InputVerdict::pass;
  // Events with no message are still swallowed while controlling.
  if (message) sendToControlledPeer(*message);
  return InputVerdict::swallow;
}

void ShareManager::flushPendingMotion() {
  auto& c = capture_;
  // Cancels any scheduled flush first, since this call sends everything accumulated so far.
  c.motionFlushTimer.cancel();
  c.motionFlushTimer = Timer();
  if (c.motionAccumX == 0 && c.motionAccumY == 0) return;
  // The totals are cleared even when control has ended, so stale motion is never sent later.
  const std::int64_t dx = std::exchange(c.motionAccumX, 0);
  const std::int64_t dy = std::exchange(c.motionAccumY, 0);
  if (!handoff_.published.isControllingRemote.get()) return;
  // The send time is updated even if the peer is gone, which restarts the throttle interval.
  c.lastMouseSendTime = ports_.loop.now();
  const auto& peer = handoff_.controllingPeerId;
  if (peer && connections_.contains(*peer))
    sendDirect(*peer,
               Wire::MouseDelta{c.motionAccumType, static_cast<double>(dx), static_cast<double>(dy)}
                   .build());
  // After the send: writing the line must not hold the motion up.
  debugLog("SENDER delta: dx=" + std::to_string(dx) + " dy=" + std::to_string(dy));
}

void ShareManager::sendToControlledPeer(const std::string& message) {
  // Motion still held back goes first, so that a click lands where the cursor went.
  flushPendingMotion();
  const auto& peer = handoff_.controllingPeerId;
  if (peer && connections_.contains(*peer)) sendDirect(*peer, message);
}

bool ShareManager::forwardsOtherButtonsTo(const std::string& peerId) const {
  // Only peers whose recorded platform equals Wire::kPlatformWord get other-button events; a peer
  // with no record gets none.
  auto platform = connections_.peerPlatforms.find(peerId);
  return platform != connections_.peerPlatforms.end() && platform->second == Wire::kPlatformWord;
}

}  // namespace lumivane
