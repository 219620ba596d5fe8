/*
 * Moves control of the mouse and keyboard between this copy and its peers. On the controller side,
 * a pending handshake waits up to 0.5 s for TAKE_CONTROL_ACK. completeSenderEntry then turns that
 * pending state into controllingPeerId and the isControllingRemote flag. A later RELEASE_CONTROL
 * ends the session or, after a FORWARD, redirects it to another peer. On the controlled side,
 * handleTakeControl maps the entry point and acknowledges, and PING/PONG timers call recall when
 * the other side goes quiet. The two observers keep the published flags exclusive and recompute
 * isSessionActive, and every transition stamps lastControlSwitchTime in the shared handoff_ state.
 */
#include "core/input/HandoffGeometry.hpp"
#include "engine/InputSupport.hpp"
#include "engine/LayoutSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace S = InputSupport;
namespace G = HandoffGeometry;

namespace {
// Seconds, like both intervals below: handed to ports_.loop.after/every and compared with
// differences of ports_.loop.now().
constexpr double kAckTimeout = 0.5;
constexpr double kKeepaliveInterval = 2.0;
// Checked only on each 2 s keepalive tick. With the last PONG at t=0, ticks at 2 and 4 pass and
// the tick at 6 recalls, so release comes 5 to 7 s after the last PONG.
constexpr double kHeartbeatTimeout = 5.0;
constexpr const char* kAckTimeoutReason =
    " \u2014 no reply in 500 ms (dead connection or unresponsive peer). Aborting";
}  // namespace

// Falls back to the raw identifier when no host name is known; used for log lines.
std::string ShareManager::peerName(const std::string& peerId) const {
  auto host = connections_.peerHostnames.find(peerId);
  return host != connections_.peerHostnames.end() ? host->second : peerId;
}

// Uncouples the cursor for the warp and always ends with it coupled, whatever its state before the
// call.
void ShareManager::warpLocalCursor(Point to) {
  auto& injection = ports_.inputInjection;
  injection.setCursorCoupled(false);
  injection.warp(to);
  injection.setCursorCoupled(true);
}

void ShareManager::centerCursor() {
  warpLocalCursor(G::centre(displayArea()));
}

std::optional<SelectedEdge> ShareManager::resolveControllerReturnEdge(
    const std::string& controllerId) const {
  // Passes the free function of the same name the peer topology, this copy's canvas origin and its
  // box size; callers supply their own fallbacks when it returns no edge.
  return lumivane::resolveControllerReturnEdge(
      layout_.published.peerTopology.get(), controllerId,
      {layout_.published.myCanvasX.get(), layout_.published.myCanvasY.get()},
      LayoutSupport::boxSize(*this));
}

// ------------------------------------------------------------------ controller: handshake

void ShareManager::startPendingControlTimer(const std::string& peerId, bool isRedirect) {
  // Cancelling first means only the newest handshake has a live timer.
  auto& h = handoff_;
  h.pendingControlTimer.cancel();
  h.pendingControlTimer = ports_.loop.after(
      kAckTimeout, weakly([this, peerId, isRedirect] {
        // A timer firing after its handshake was acknowledged, aborted or moved to another peer
        // does nothing.
        if (handoff_.pendingControlPeerId != peerId) return;
        auto host = connections_.peerHostnames.find(peerId);
        // The flash message says "peer" rather than the raw identifier when no host name is known.
        const std::string who =
            host != connections_.peerHostnames.end() ? host->second : std::string("peer");
        abortPendingControl("TAKE_CONTROL_ACK timeout from " + peerId + kAckTimeoutReason +
                                (isRedirect ? " redirect." : "."),
                            "Connection to " + who + " failed");
      }));
}

void ShareManager::handleTakeControlAck(const std::string& key) {
  // Only an ACK from the peer currently pending completes entry; an ACK arriving after a timeout
  // abort finds the pending id cleared and is only logged.
  if (handoff_.pendingControlPeerId == key) {
    debugLog("TAKE_CONTROL_ACK received from " + peerName(key) + ". Entering sender mode.");
    completeSenderEntry();
  } else {
    debugLog("TAKE_CONTROL_ACK received from " + peerName(key) +
             " but no pending handshake \u2014 ignoring.");
  }
}

void ShareManager::completeSenderEntry() {
  auto& h = handoff_;
  // Decided before clearing, because the pending state is wiped either way: entry needs a pending
  // peer, its edge and a live connection.
  const bool ready = h.pendingControlPeerId && h.pendingControlEdge &&
                     connections_.contains(*h.pendingControlPeerId);
  h.pendingControlTimer.cancel();
  h.pendingControlTimer = Timer();
  const auto peer = std::exchange(h.pendingControlPeerId, std::nullopt);
  h.pendingControlEdge.reset();
  h.pendingControlWarpPoint.reset();
  // If the peer disconnected during the handshake, it just ends, with no session and no cursor
  // warp.
  if (!ready) return;
  // Scroll remainders start from zero for the new session.
  capture_.scrollAccumX = 0;
  capture_.scrollAccumY = 0;
  ports_.inputInjection.setCursorCoupled(false);
  h.controllingPeerId = peer;
  h.published.isControllingRemote.set(true);
}

// Clears the pending handshake. Only a handshake that recorded a fallback warp point, as a
// redirect does, also ends the local controller state and sends the cursor back there.
void ShareManager::abortPendingControl(const std::string& reason,
                                       const std::optional<std::string>& flash) {
  auto& h = handoff_;
  h.pendingControlTimer.cancel();
  h.pendingControlTimer = Timer();
  h.pendingControlPeerId.reset();
  h.pendingControlEdge.reset();
  debugLog(reason);
  // std::exchange reads and clears the warp point together, so a second abort cannot warp again.
  if (auto fallback = std::exchange(h.pendingControlWarpPoint, std::nullopt)) {
    h.controllingEdge.reset();
    h.published.isControllingRemote.set(false);
    h.lastControlSwitchTime = ports_.loop.now();
    warpLocalCursor(*fallback);
  }
  // With no flash message, the abort is only logged.
  if (flash) flashErrorHUD(*flash);
}

// ------------------------------------------------------------------ RELEASE_CONTROL, FORWARD

void ShareManager::handleReleaseControl(const std::string& key,
                                        const Wire::ReleaseControl& release) {
  auto& h = handoff_;
  const double now = ports_.loop.now();
  const std::string name = peerName(key);

  // A RELEASE_CONTROL from the peer being handshaken with is its refusal; handleTakeControl
  // answers busy requests this way. The handshake therefore ends at once instead of waiting out
  // the 0.5 s timer.
  if (h.pendingControlPeerId == key) {
    const std::string busy =
        "TAKE_CONTROL refused by " + name + " \u2014 peer is busy. Aborting immediately (#149).";
    debugLog(busy);
    // The flash names the host when known, otherwise says "Peer".
    auto host = connections_.peerHostnames.find(key);
    abortPendingControl(
        busy, (host != connections_.peerHostnames.end() ? host->second : std::string("Peer")) +
                  " is busy");
    // Stamped here because abortPendingControl stamps the time only when it has a fallback warp.
    h.lastControlSwitchTime = now;
    return;
  }

  const bool controlling = h.published.isControllingRemote.get();
  const bool controlled = h.published.isBeingControlledRemotely.get();
  debugLog("Received RELEASE_CONTROL from " + name + ". isControllingRemote=" +
           S::flag(controlling) + " isBeingControlledRemotely=" + S::flag(controlled) +
           " controllingPeerId=" + S::orNil(h.controllingPeerId) +
           " controlledByPeerId=" + S::orNil(h.controlledByPeerId));

  // Only the peer this copy controls may end that session; a release from another peer while
  // controlling is only logged below.
  if (controlling && h.controllingPeerId == key) {
    const auto area = displayArea();
    // The return edge is the topology's return edge, else the edge the session left by, else the
    // user's selected edge.
    const SelectedEdge edge = resolveControllerReturnEdge(key).value_or(
        h.controllingEdge.value_or(layout_.published.selectedEdge.get()));
    // A FORWARD recorded earlier from this peer turns the release into a redirect, provided its
    // target is still connected.
    const bool redirectDue = h.pendingRedirectPeerId && h.pendingRedirectEdge &&
                             connections_.contains(*h.pendingRedirectPeerId);
    Point warp;
    // With fractions, the warp lands where the cursor left the peer. The sender's topology entry
    // is passed only when topology is active and the peer is placed in it.
    if (release.fractions) {
      const auto& topology = layout_.published.peerTopology.get();
      const auto placed = topology.find(key);
      const TopologyEntry* sender =
          topologyActive() && placed != topology.end() ? &placed->second : nullptr;
      warp = G::releaseWarpPoint(
          edge, release.fractions, area, sender,
          {layout_.published.myCanvasX.get(), layout_.published.myCanvasY.get()});
      if (redirectDue)
        debugLog(
            "RELEASE_CONTROL accompanies FORWARD \u2014 redirecting, skipping local warp "
            "(timeout fallback: " +
            S::point(warp) + ").");
      else
        debugLog("RELEASE_CONTROL warp: edge=" + std::string(rawValue(edge)) +
                 " normX=" + S::real(release.fractions->x) +
                 " normY=" + S::real(release.fractions->y) + " -> warpPoint=" + S::point(warp));
    } else {
      // Without fractions, the cursor comes back to the centre of the display area.
      warp = G::centre(area);
      if (!redirectDue) debugLog("RELEASE_CONTROL warp: no coords, centering at " + S::point(warp));
    }

    // On redirect the computed warp is not applied but kept as the fallback abortPendingControl
    // uses if the target refuses or times out. isControllingRemote stays true throughout the
    // handshake.
    if (redirectDue) {
      const std::string target = *std::exchange(h.pendingRedirectPeerId, std::nullopt);
      const SelectedEdge redirectEdge = *std::exchange(h.pendingRedirectEdge, std::nullopt);
      const Point fractions{h.pendingRedirectNormX, h.pendingRedirectNormY};
      debugLog("Redirecting to " + peerName(target) + " via " +
               std::string(rawValue(redirectEdge)) + " (FORWARD)");
      // With controllingPeerId empty, keepalive ticks send no PING, and further releases from the
      // old peer are ignored while the new handshake runs.
      h.controllingPeerId.reset();
      h.pendingControlPeerId = target;
      h.pendingControlEdge = redirectEdge;
      h.pendingControlWarpPoint = warp;
      // The redirect carries the FORWARD's edge and fractions to the target, and the ACK timer
      // then guards it.
      sendDirect(target, Wire::TakeControl::makeRedirect(redirectEdge, fractions, target).build());
      startPendingControlTimer(target, true);
    } else {
      // A FORWARD whose target has dropped is discarded here, so it cannot redirect a later
      // session.
      h.pendingRedirectPeerId.reset();
      h.pendingRedirectEdge.reset();
      h.published.isControllingRemote.set(false);
      h.controllingEdge.reset();
      h.lastControlSwitchTime = now;
      warpLocalCursor(warp);
    }
  } else if (controlling) {
    debugLog("Ignoring RELEASE_CONTROL from " + name + " \u2014 controlling " +
             S::orNil(h.controllingPeerId) + ", not this peer.");
  }

  // Checked separately from the controller branch: a release ends being controlled only when it
  // comes from the controlling peer.
  if (h.published.isBeingControlledRemotely.get()) {
    if (h.controlledByPeerId == key) {
      h.published.isBeingControlledRemotely.set(false);
      h.controlledByPeerId.reset();
    } else {
      debugLog("Ignoring RELEASE_CONTROL from " + name + " \u2014 controlled by " +
               S::orNil(h.controlledByPeerId) + ", not this peer.");
    }
  }
  // Every release, even an ignored one, stamps the switch time.
  h.lastControlSwitchTime = now;
}

void ShareManager::handleForward(const std::string& key, const Wire::Forward& forward) {
  auto& h = handoff_;
  const std::string name = peerName(key);
  // FORWARD is honoured only from the peer this copy currently controls.
  if (!h.published.isControllingRemote.get() || h.controllingPeerId != key) {
    debugLog("FORWARD from " + name + " but not controlling them \u2014 ignoring.");
    return;
  }
  const auto edge = edgeFromRaw(forward.edge);
  if (!edge) return;  // the dispatcher refuses these
  // The redirect is only recorded here; it is carried out when this peer's RELEASE_CONTROL
  // arrives.
  if (connections_.contains(forward.target)) {
    debugLog("FORWARD from " + name + ": redirect to " + peerName(forward.target) + " via " +
             forward.edge);
    h.pendingRedirectPeerId = forward.target;
    h.pendingRedirectEdge = *edge;
    h.pendingRedirectNormX = forward.normX;
    h.pendingRedirectNormY = forward.normY;
    return;
  }
  debugLog("FORWARD to " + peerName(forward.target) +
           " but no connection \u2014 cannot redirect; attempting immediate reconnect (#120). "
           "Cursor returns home via RELEASE_CONTROL.");
  // With no connection to the target, a reconnect is tried to its known endpoint; the session
  // itself ends normally on the peer's release.
  auto known = discovery_.knownEndpoints.find(forward.target);
  if (known != discovery_.knownEndpoints.end()) {
    const Endpoint endpoint = known->second;
    connect(endpoint, forward.target, true);
  } else {
    debugLog("FORWARD reconnect: no known endpoint for " + forward.target +
             " \u2014 relying on DNS-SD rediscovery.");
  }
}

// ------------------------------------------------------------------ controlled: TAKE_CONTROL

void ShareManager::handleTakeControl(const std::string& key, const Wire::TakeControl& request) {
  auto& h = handoff_;
  const double now = ports_.loop.now();
  const std::string name = peerName(key);
  // No reply is sent, not even a refusal, so the requester's handshake can only end by its own
  // timer.
  if (!isPeerConfirmed(key)) {
    debugLog("TAKE_CONTROL from " + name +
             " refused \u2014 peer not yet confirmed (#146). Awaiting user trust.");
    return;
  }
  // A copy that is itself controlling refuses with RELEASE_CONTROL, which handleReleaseControl on
  // the requester treats as a busy refusal of its pending handshake.
  if (h.published.isControllingRemote.get()) {
    debugLog("TAKE_CONTROL received while controlling " + S::orNil(h.controllingPeerId) +
             " \u2014 rejecting (round-trip). Sending RELEASE_CONTROL back to " + name + ".");
    sendDirect(key, Wire::ReleaseControl{}.build());
    h.lastControlSwitchTime = now;
    return;
  }
  // A repeated TAKE_CONTROL from the current controller is accepted again; only a different peer
  // is refused.
  if (h.published.isBeingControlledRemotely.get() && h.controlledByPeerId != key) {
    debugLog("TAKE_CONTROL from " + name + " while controlled by " +
             peerName(h.controlledByPeerId.value_or("nil")) + " \u2014 rejecting.");
    sendDirect(key, Wire::ReleaseControl{}.build());
    h.lastControlSwitchTime = now;
    return;
  }

  h.controlledByPeerId = key;
  const auto area = displayArea();
  const Point mapped = G::mappedPoint(request.fractions(), request.cursor(), area);
  debugLog("Taking control from " + request.edge + ". mapped=" + S::point(mapped) + " span=(" +
           S::whole(area.maxX - area.minX) + "," + S::whole(area.maxY - area.minY) + ") norm=(" +
           S::orNil(request.normX) + "," + S::orNil(request.normY) + ")");

  const auto senderEdge = edgeFromRaw(request.edge);
  std::optional<SelectedEdge> entry;
  // The cursor enters on the edge opposite the one the sender left by; an unparseable edge leaves
  // no entry edge.
  if (senderEdge) entry = oppositeEdge(*senderEdge);
  if (entry) {
    auto map = layout_.published.edgePeerMap.get();
    const bool known = std::any_of(map.begin(), map.end(),
                                   [&](const auto& assigned) { return assigned.second == key; });
    // The peer is learned onto that edge only if no edge already names it and the edge is free, so
    // existing assignments are never overwritten.
    if (!known && !map.contains(*entry)) {
      map[*entry] = key;
      layout_.published.edgePeerMap.set(std::move(map));
    }
  }
  h.remoteEntryEdge = entry;
  // With topology active, the return edge comes from the topology and may be empty; otherwise it
  // equals the entry edge.
  h.remoteReturnEdge = topologyActive() ? resolveControllerReturnEdge(key) : entry;

  const Point warp =
      G::entryWarpPoint(senderEdge, mapped, geometry_.published.displayAlignmentOffset.get(), area);
  // This virtual position is what recall later turns into release fractions for the controller.
  injection_.virtualMousePosition = warp;
  h.lastControlSwitchTime = now;
  h.published.isBeingControlledRemotely.set(true);

  debugLog("RECEIVER TAKE_CONTROL: warpPoint=" + S::point(warp) + ", bounds=X[" +
           S::whole(area.minX) + ".." + S::whole(area.maxX) + "] Y[" + S::whole(area.minY) + ".." +
           S::whole(area.maxY) + "]");
  // A synthetic move places the cursor at the entry point before the ACK goes out.
  ports_.inputInjection.postMouse({InputEventType::mouseMoved, warp, MouseButton::left, 0, 0, 0});
  // The ACK is what the controller's handleTakeControlAck waits for to finish entry.
  sendDirect(key, std::string(Wire::TakeControlAck::text));
}

// ------------------------------------------------------------------ keepalive and watchdog

void ShareManager::startKeepalive() {
  auto& h = handoff_;
  h.keepaliveTimer.cancel();
  // Starting the clock now gives the peer a full timeout before its first PONG is due.
  h.lastPongTime = ports_.loop.now();
  h.keepaliveTimer =
      ports_.loop.every(kKeepaliveInterval, weakly([this] {
                          auto& h = handoff_;
                          // The repeating timer keeps firing outside a session but does nothing;
                          // controllingRemoteChanged cancels it when the session ends.
                          if (!h.published.isControllingRemote.get()) return;
                          // During a redirect handshake controllingPeerId is empty, so no PING
                          // goes out, but the heartbeat check below still runs.
                          if (h.controllingPeerId && connections_.contains(*h.controllingPeerId))
                            sendDirect(*h.controllingPeerId, std::string(Wire::Ping::text));
                          if (ports_.loop.now() - h.lastPongTime > kHeartbeatTimeout) {
                            debugLog(
                                "Heartbeat timeout \u2014 remote not responding. "
                                "Releasing control.");
                            recall();
                          }
                        }));
}

// Controlled-side counterpart of the keepalive: every 2 s it compares the time since the last PING
// with receiverWatchdogTimeout and recalls when it is exceeded.
void ShareManager::startReceiverWatchdog() {
  auto& h = handoff_;
  h.receiverWatchdogTimer.cancel();
  // Starting the clock now gives the controller a full timeout before its first PING is due.
  h.lastPingReceivedTime = ports_.loop.now();
  h.receiverWatchdogTimer = ports_.loop.every(
      kKeepaliveInterval, weakly([this] {
        auto& h = handoff_;
        if (!h.published.isBeingControlledRemotely.get()) return;
        if (ports_.loop.now() - h.lastPingReceivedTime > receiverWatchdogTimeout) {
          debugLog(
              "RECEIVER watchdog: no PING from controller for >8s \u2014 self-releasing (#19).");
          recall();
        }
      }));
}

void ShareManager::handlePing(const std::string& key) {
  auto& h = handoff_;
  // Only a PING from the current controller over a live connection refreshes the watchdog and gets
  // a PONG; any other is dropped without reply.
  if (!h.published.isBeingControlledRemotely.get() || h.controlledByPeerId != key ||
      !connections_.contains(key))
    return;
  h.lastPingReceivedTime = ports_.loop.now();
  sendDirect(key, std::string(Wire::Pong::text));
}

void ShareManager::handlePong(const std::string&) {
  if (handoff_.published.isControllingRemote.get()) handoff_.lastPongTime = ports_.loop.now();
}

// ------------------------------------------------------------------ recall, panic, recentring

void ShareManager::recall() {
  // Ends every session and handshake, on both sides. Pending handshake and redirect state is
  // cleared first. The controller side sends CURSOR_CENTER and RELEASE_CONTROL, and the controlled
  // side sends its cursor position as release fractions. The cursor recentres only if a session
  // was active.
  auto& h = handoff_;
  debugLog("Recall triggered.");
  h.pendingControlTimer.cancel();
  h.pendingControlTimer = Timer();
  h.pendingControlPeerId.reset();
  h.pendingControlEdge.reset();
  h.pendingRedirectPeerId.reset();
  h.pendingRedirectEdge.reset();
  // Read before either flag is cleared, since clearing them is the point of recall.
  const bool wasActive =
      h.published.isControllingRemote.get() || h.published.isBeingControlledRemotely.get();
  if (h.published.isControllingRemote.get()) {
    // Copied first, because the false branch of controllingRemoteChanged resets controllingPeerId.
    const auto peer = h.controllingPeerId;
    h.published.isControllingRemote.set(false);
    sendSessionRelease(peer);
  }
  if (h.published.isBeingControlledRemotely.get()) {
    // Taken before the state is cleared: the virtual cursor position becomes fractions of the
    // display area for the controller's return warp.
    const Point f = G::clampedAreaFractions(injection_.virtualMousePosition, displayArea());
    const auto controller = h.controlledByPeerId;
    h.published.isBeingControlledRemotely.set(false);
    h.controlledByPeerId.reset();
    h.remoteReturnEdge.reset();
    h.remoteEntryEdge.reset();
    const std::string message = Wire::ReleaseControl{f}.build();
    // Broadcast when the controller is unknown or gone; peers ignore a release that is not from
    // their session peer.
    if (controller && connections_.contains(*controller))
      sendDirect(*controller, message);
    else
      broadcast(message);
  }
  if (wasActive) {
    h.lastControlSwitchTime = ports_.loop.now();
    centerCursor();
  }
}

// CURSOR_CENTER goes before RELEASE_CONTROL. Without a live peer both are broadcast, and
// handleCursorCenter on other copies acts on them only when they have no session.
void ShareManager::sendSessionRelease(const std::optional<std::string>& peerId) {
  const std::string center(Wire::CursorCenter::text);
  const std::string release = Wire::ReleaseControl{}.build();
  if (peerId && connections_.contains(*peerId)) {
    sendDirect(*peerId, center);
    sendDirect(*peerId, release);
  } else {
    broadcast(center);
    broadcast(release);
  }
}

// Broadcasts first so every peer clears too, then clears locally. centerCursor runs even when
// recall had no active session to recentre.
void ShareManager::panicReset() {
  debugLog(
      "PANIC: mesh-wide reset \u2014 broadcasting PANIC_RESET and clearing all local session "
      "state (#37/#50).");
  broadcast(std::string(Wire::PanicReset::text));
  recall();
  centerCursor();
  if (capture_.inputFilterInstalled) {
    debugLog("Input filter was disabled by the system \u2014 re-enabling.");
    ports_.inputCapture.reenable();
  }
}

void ShareManager::handlePanicReset(const std::string& key) {
  debugLog("PANIC_RESET from " + peerName(key) +
           " \u2014 clearing all session state and recentering (#50).");
  // Unlike panicReset, nothing is rebroadcast, so a panic travels one hop and does not echo back.
  recall();
  centerCursor();
}

void ShareManager::handleCursorCenter(const std::string& key) {
  const auto& h = handoff_;
  // CURSOR_CENTER is obeyed from the controller, or from any peer when no session is running.
  const bool fromController =
      h.published.isBeingControlledRemotely.get() && h.controlledByPeerId == key;
  const bool noSession =
      !h.published.isControllingRemote.get() && !h.published.isBeingControlledRemotely.get();
  if (fromController || noSession) {
    debugLog("Received CURSOR_CENTER \u2014 recentering cursor.");
    centerCursor();
  } else {
    debugLog("Ignoring CURSOR_CENTER from " + peerName(key) + " \u2014 not our session peer.");
  }
}

// ------------------------------------------------------------------ observers

void ShareManager::controllingRemoteChanged() {
  // Keeps the two session flags exclusive: becoming controller clears being controlled.
  auto& h = handoff_;
  if (h.published.isControllingRemote.get()) {
    if (h.published.isBeingControlledRemotely.get())
      h.published.isBeingControlledRemotely.set(false);
    ports_.inputInjection.setCursorCoupled(false);
    showSenderHUD();
    if (reclaim_.inputDegradedNotice) {
      debugLog("SENDER entering session with input degraded: " +
               InputDegradedNotice::encode(*reclaim_.inputDegradedNotice) + " (#208).");
      announceInputStateToControlledPeer();
    }
    // Posted to the loop, so it runs after the current change has finished.
    ports_.loop.post(weakly([this] { rearmInputTapIfOutranked(); }));
    dimDisplays();
    hideCursorOnAllDisplays();
    startKeepalive();
  } else {
    h.keepaliveTimer.cancel();
    h.keepaliveTimer = Timer();
    h.controllingPeerId.reset();
    h.controllingEdge.reset();
    // Nothing held back from a finished session may reach the next one.
    auto& c = capture_;
    c.motionFlushTimer.cancel();
    c.motionFlushTimer = Timer();
    c.motionAccumX = 0;
    c.motionAccumY = 0;
    showCursorOnAllDisplays();
    hideSenderHUD();
    removeDimOverlays();
  }
  // isSessionActive is recomputed from both flags at the end of each observer.
  h.published.isSessionActive.set(h.published.isControllingRemote.get() ||
                                  h.published.isBeingControlledRemotely.get());
}

// previous is the flag's value before the change; held input is released only when the flag really
// goes from true to false.
void ShareManager::controlledRemotelyChanged(bool previous) {
  auto& h = handoff_;
  if (h.published.isBeingControlledRemotely.get()) {
    if (h.published.isControllingRemote.get()) h.published.isControllingRemote.set(false);
    // Coupled while being controlled, unlike the controller, which uncouples on entry.
    ports_.inputInjection.setCursorCoupled(true);
    startReceiverWatchdog();
  } else {
    h.receiverWatchdogTimer.cancel();
    h.receiverWatchdogTimer = Timer();
    // The degraded-input banner belongs to the session and is reset so the next session can show
    // it again.
    reclaim_.inputDegradedShown = false;
    ports_.headsUp.hideInputDegradedBanner();
    ports_.inputInjection.setCursorCoupled(true);
    if (previous) releaseHeldInput();
  }
  h.published.isSessionActive.set(h.published.isControllingRemote.get() ||
                                  h.published.isBeingControlledRemotely.get());
}

// ------------------------------------------------------------------ connections going away

void ShareManager::endSessionsWith(const std::string& peerId) {
  // Drops every role the peer holds (controller, controlled, redirect target, pending handshake)
  // without sending anything to it and without moving the cursor.
  auto& h = handoff_;
  const double now = ports_.loop.now();
  if (h.controlledByPeerId == peerId) {
    h.remoteReturnEdge.reset();
    h.remoteEntryEdge.reset();
    if (h.published.isBeingControlledRemotely.get())
      h.published.isBeingControlledRemotely.set(false);
    h.controlledByPeerId.reset();
    h.lastControlSwitchTime = now;
  }
  if (h.controllingPeerId == peerId) {
    h.controllingPeerId.reset();
    if (h.published.isControllingRemote.get()) h.published.isControllingRemote.set(false);
    h.lastControlSwitchTime = now;
  }
  if (h.pendingRedirectPeerId == peerId) {
    h.pendingRedirectPeerId.reset();
    h.pendingRedirectEdge.reset();
    h.lastControlSwitchTime = now;
  }
  if (h.pendingControlPeerId == peerId) {
    h.pendingControlPeerId.reset();
    h.pendingControlEdge.reset();
    h.pendingControlTimer.cancel();
    h.pendingControlTimer = Timer();
    h.lastControlSwitchTime = now;
  }
}

void ShareManager::endAllSessions() {
  // Clears both session flags, the controlled-side edges and the inbound modifier flags; no
  // message is sent and the cursor is not moved.
  handoff_.published.isControllingRemote.set(false);
  handoff_.published.isBeingControlledRemotely.set(false);
  handoff_.remoteReturnEdge.reset();
  handoff_.remoteEntryEdge.reset();
  injection_.inboundModifierFlags = 0;
}

// Only publishes the two values; the overlay itself is drawn by dimDisplays when a controller
// session starts.
void ShareManager::setDimDisplay(bool enabled, double level) {
  handoff_.published.dimDisplayEnabled.set(enabled);
  handoff_.published.dimDisplayLevel.set(level);
}

}  // namespace lumivane
