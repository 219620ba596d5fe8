/*
 * Handles taking the local input back and watching for a keyboard grab. feedReclaimPolicy
 * classifies each input event and lets ReclaimPolicy decide whether real user input ends the
 * session through recall. A repeating timer runs checkSecureInput, which finds another process
 * holding the keyboard, publishes a warning and tells the controlling peer. The receiving side
 * shows or hides a banner through handleInputDegraded and handleInputRestored.
 */
#include "core/input/ReclaimGate.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace {
// The period given to the loop's repeating timer for checkSecureInput.
constexpr double kSecureInputCheckInterval = 5.0;
}  // namespace

void ShareManager::setRecallHotkey(RecallHotkey hotkey) {
  reclaim_.published.recallHotkey.set(std::move(hotkey));
}

void ShareManager::setOwnSecureFieldFocused(bool focused) {
  reclaim_.ownSecureFieldFocused = focused;
}

// Returns true only when the policy fired a trigger and recall ran.
bool ShareManager::feedReclaimPolicy(const InputEvent& event) {
  const std::int64_t tag = identity_.SHARE_TAG;
  // The port tells its own events and hardware input apart; the gate keeps the rule's form.
  const bool real =
      ReclaimGate::countsAsRealUserInput(event.isOwn ? tag : 0, event.isRealUserInput ? 1 : 0, tag);
  const auto input = ReclaimPolicy::Input::classify(raw(event.type), event.deltaX, event.deltaY,
                                                    event.autorepeat ? 1 : 0, event.location,
                                                    injection_.lastRemoteWarpPos);
  // The policy receives the time of the last control switch and the loop's current time.
  const auto trigger = reclaim_.reclaimPolicy.evaluate(input, real, handoff_.lastControlSwitchTime,
                                                       ports_.loop.now());
  if (!trigger) return false;
  switch (*trigger) {
    case ReclaimPolicy::Trigger::keyPress:
      debugLog("RECLAIM (#109): real key press while controlled (keyCode=" +
               std::to_string(event.keyCode) + ") \u2014 ending session.");
      break;
    case ReclaimPolicy::Trigger::mouseButton:
      debugLog("RECLAIM (#109): real mouse button while controlled \u2014 ending session.");
      break;
    case ReclaimPolicy::Trigger::mouseMotion:
      debugLog("RECLAIM (#109): " +
               std::to_string(static_cast<std::int64_t>(reclaim_.reclaimPolicy.motionThreshold)) +
               "px of real mouse motion while controlled \u2014 ending session.");
      break;
  }
  recall();
  return true;
}

void ShareManager::setupSecureInputMonitor() {
  // Cancelling first leaves exactly one timer running, even when this is called again.
  reclaim_.secureInputTimer.cancel();
  reclaim_.secureInputTimer =
      ports_.loop.every(kSecureInputCheckInterval, weakly([this] { checkSecureInput(); }));
}

void ShareManager::checkSecureInput() {
  auto& r = reclaim_;
  auto& capture = ports_.inputCapture;
  const auto block = capture.keyboardCapture();
  // A hold while our own passphrase field has focus, or our own modal dialog runs, is ours.
  bool blocked = block.blocked && !r.ownSecureFieldFocused && !ports_.focus.hasModalWindow();
  // A drain is tried only when the grab was also seen on the previous tick, so a hold must last
  // across two checks first.
  if (blocked && r.secureInputBlockedLastTick) {
    const auto drain = capture.drainOwnKeyboardHold();
    if (drain.cleared && drain.drained) {
      debugLog(
          "The keyboard grab was held by our own process \u2014 drained and self-healed "
          "(#174).");
      blocked = false;
    } else {
      // Cleared without a drain means not blocked; not cleared means still blocked.
      blocked = !drain.cleared;
    }
  }
  r.secureInputBlockedLastTick = blocked;

  // An empty-string warning still holds a value, so an unknown holder also counts as a warning in
  // force.
  if (r.published.secureInputWarning.get()) {
    if (blocked) return;
    r.published.secureInputWarning.set(std::nullopt);
    r.inputDegradedNotice.reset();
    debugLog("The keyboard grab was released \u2014 keyboard capture restored (#160).");
    // The controlling peer learns of the restore as well, through the same path that announced the
    // grab.
    announceInputStateToControlledPeer();
    return;
  }
  if (!blocked) return;
  const std::string dead =
      " \u2014 keyboard events are invisible to the filter: key forwarding and the recall hotkey "
      "are DEAD until it releases (#160).";
  // A process id that is not positive names nobody; a known process without a name goes by
  // "pid <pid>". An adapter may know the holder's name without its process id: the name is
  // still shown, only the id is left out of the line.
  std::optional<std::int32_t> pid;
  // A process id of zero or below is dropped. Example: pid 42 with no holder name gives the name
  // "pid 42".
  if (block.holderPid && *block.holderPid > 0) pid = block.holderPid;
  std::optional<std::string> name;
  if (block.holderName && !block.holderName->empty())
    name = block.holderName;
  else if (pid)
    name = "pid " + std::to_string(*pid);
  if (name) {
    r.published.secureInputWarning.set("likely \"" + *name + "\"");
    r.inputDegradedNotice =
        InputDegradedNotice::make(InputDegradedNotice::Reason::secureInput, *name);
    const std::string who = pid ? "PID " + std::to_string(*pid) + " " + *name : *name;
    debugLog("The keyboard is grabbed by another process (likely " + who + ")" + dead);
  } else {
    // An empty string marks a warning in force whose holder is unknown.
    r.published.secureInputWarning.set(std::string());
    r.inputDegradedNotice =
        InputDegradedNotice::make(InputDegradedNotice::Reason::secureInput, std::nullopt);
    debugLog("The keyboard is grabbed by another process" + dead);
  }
  announceInputStateToControlledPeer();
}

void ShareManager::announceInputStateToControlledPeer() {
  const auto& h = handoff_;
  // Sends only while this machine controls a remote and that peer is still connected. It sends the
  // encoded notice when degraded, otherwise the restored text.
  if (!h.published.isControllingRemote.get() || !h.controllingPeerId ||
      !connections_.contains(*h.controllingPeerId))
    return;
  const std::string message = reclaim_.inputDegradedNotice
                                  ? InputDegradedNotice::encode(*reclaim_.inputDegradedNotice)
                                  : std::string(Wire::InputRestored::text);
  debugLog("SENDER " + message + " \u2192 " + peerName(*h.controllingPeerId) + " (#208).");
  sendDirect(*h.controllingPeerId, message);
}

void ShareManager::handleInputDegraded(const std::string& key, const InputDegradedNotice& notice) {
  const auto& h = handoff_;
  const std::string name = peerName(key);
  // Notices from any peer other than the one controlling this machine are logged and ignored.
  if (!h.published.isBeingControlledRemotely.get() || h.controlledByPeerId != key) {
    debugLog("RECEIVER INPUT_DEGRADED: ignored from " + name +
             " \u2014 not the controlling peer (#208).");
    return;
  }
  debugLog("RECEIVER INPUT_DEGRADED from " + name +
           ": reason=" + std::string(rawValue(notice.reason)) +
           " holder=" + notice.holder.value_or("unknown") + " (#208).");
  reclaim_.inputDegradedShown = true;
  reclaim_.inputDegradedLabel = notice.banner(name);
  ports_.headsUp.showInputDegradedBanner(reclaim_.inputDegradedLabel);
}

void ShareManager::handleInputRestored(const std::string& key) {
  // Only the sender is checked, so a restore that arrives after control moved on still hides the
  // banner.
  if (handoff_.controlledByPeerId != key) return;
  debugLog("RECEIVER INPUT_RESTORED from " + peerName(key) +
           " \u2014 keyboard capture back (#208).");
  reclaim_.inputDegradedShown = false;
  ports_.headsUp.hideInputDegradedBanner();
}

}  // namespace lumivane
