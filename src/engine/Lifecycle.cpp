/*
 * Brings the sharing engine up and down and reacts to system events. start may wait for the launch
 * gate or hand over to the first-run security prompt before startServices logs a banner, sets up
 * the TLS identity, input, clipboard and discovery, and marks sharing started. stop empties every
 * table before cancelling the connections. reconnect releases a control session first and restarts
 * after a short delay.
 */
#include "core/shell/StartupPolicy.hpp"
#include "core/trust/FirstRunSecurity.hpp"
#include "engine/BuildInfo.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace K = SettingsKeys;

namespace {
// Lets a release message leave before the connections are cancelled.
constexpr double kReleaseBeforeRestartDelay = 0.15;
// Display changes come in bursts; geometry is re-advertised once they have stopped.
constexpr double kDisplayChangeDebounce = 0.75;
}  // namespace

void ShareManager::start() {
  const bool choiceResolved = ports_.settings.boolValue(K::securityChoiceResolved, false);
  if (FirstRunSecurity::shouldPrompt(choiceResolved, isUnprotected()) &&
      !ports_.launchGate.isReady()) {
    debugLog("First-run security (#140): deferring start() until launch settles (#227).");
    // start is entered again from the gate, where the same checks run once more.
    ports_.launchGate.run(weakly([this] { start(); }));
    return;
  }
  // When the prompt is shown, startServices does not run here.
  if (presentFirstRunSecurityPromptIfNeeded()) return;
  startServices();
}

void ShareManager::startServices() {
  if (lifecycle_.published.isDebugMode.get()) openLogFile();

  const auto& system = ports_.system;
  const std::string banner = "Lumivane v" + identity_.published.version.get() + " (build " +
                             BuildInfo::buildStamp() + " " + BuildInfo::sourceRevision() + ") [" +
                             system.osName() + " " + system.osVersion() +
                             "] [ID: " + identity_.deviceId + "]";
  ports_.console.write(banner);
  debugLog(banner);

  std::string interfaces;
  for (const auto& entry : activeInterfaces()) {
    if (!interfaces.empty()) interfaces += ", ";
    interfaces += entry.name + "=" + entry.address;
  }
  debugLog("Interfaces: " + interfaces);

  setupTlsIdentity();

  lifecycle_.published.isRunning.set(true);
  // The persisted flag records that sharing started, for StartupPolicy at the next launch.
  lifecycle_.sharingActive = StartupPolicy::persistedSharingActive(
      StartupPolicy::SharingEvent::started, lifecycle_.sharingActive);
  ports_.settings.set(StartupPolicy::sharingActiveKey, lifecycle_.sharingActive);

  updateScreenBounds();
  // Passing our own id and host name clears ghost entries left by earlier ids of this host.
  migrateGhostPeerEntries(identity_.deviceId, system.hostName());
  setupInputTap(true);
  setupClipboardMonitor();
  setupSecureInputMonitor();
  // Advertising and browsing need the TLS identity; without it the status reports the failure
  // instead.
  if (!identity_.published.tlsIdentityUnavailable.get()) {
    startAdvertising();
    startBrowsing();
  }
  startLivenessSweep();
  lifecycle_.published.connectionStatus.set(
      identity_.published.tlsIdentityUnavailable.get() ? "TLS identity unavailable" : "Active");
}

void ShareManager::stop() {
  debugLog("Stopping services...");
  lifecycle_.published.isRunning.set(false);
  // A start still waiting for the first-run security choice is called off with the rest.
  passphrase_.startAwaitsSecurityChoice = false;

  liveness_.livenessTimer.cancel();
  // Each cancelled timer is replaced with a fresh Timer.
  liveness_.livenessTimer = Timer();
  cancelAllReconnects();

  handoff_.pendingControlPeerId.reset();
  handoff_.pendingControlEdge.reset();
  handoff_.pendingControlTimer.cancel();
  handoff_.pendingControlTimer = Timer();
  handoff_.pendingControlWarpPoint.reset();
  handoff_.pendingRedirectPeerId.reset();
  handoff_.pendingRedirectEdge.reset();

  hideSenderHUD();

  handoff_.published.isControllingRemote.set(false);
  handoff_.published.isBeingControlledRemotely.set(false);

  handoff_.controlledByPeerId.reset();
  handoff_.controllingPeerId.reset();
  handoff_.remoteReturnEdge.reset();
  handoff_.remoteEntryEdge.reset();
  injection_.inboundModifierFlags = 0;
  showCursorOnAllDisplays();

  // Cancelled only after every table is empty, so that their state changes find nothing.
  const auto snapshot = connections_.connections();
  connections_.table.clear();
  trust_.published.peersNeedingRebuild.set({});
  discovery_.pendingConnections.clear();
  discovery_.knownEndpoints.clear();
  discovery_.activeDials.clear();
  discovery_.advertisedPeerIds.clear();
  layout_.held.clear();

  connections_.published.activeConnectionCount.set(0);
  connections_.published.connectedPeerIds.set({});
  connections_.published.isPeerReady.set(false);

  for (const auto& [key, connection] : snapshot)
    cancelConnection(connection);

  stopInputTap();
  clipboard_.clipboardTimer.cancel();
  clipboard_.clipboardTimer = Timer();

  if (connections_.listener) cancelListener();
  connections_.listener.reset();
  stopBrowsing();

  lifecycle_.published.connectionStatus.set("Disconnected");
  closeLogFile();
}

void ShareManager::reconnect() {
  debugLog("PSK settings changed — reconnecting.");
  bool released = false;
  // Only a peer that is still in the table is sent RELEASE_CONTROL and counts as released.
  auto release = [&](const std::optional<std::string>& peer) {
    if (!peer || !connections_.table.count(*peer)) return;
    sendDirect(*peer, "RELEASE_CONTROL");
    released = true;
  };
  if (handoff_.published.isBeingControlledRemotely.get()) release(handoff_.controlledByPeerId);
  if (handoff_.published.isControllingRemote.get()) release(handoff_.controllingPeerId);

  // With no release sent, the restart happens at once.
  if (!released) {
    stop();
    start();
    return;
  }
  ports_.loop.after(kReleaseBeforeRestartDelay, weakly([this] {
                      // A stop in the meantime is not undone.
                      if (!lifecycle_.published.isRunning.get()) return;
                      stop();
                      start();
                    }));
}

void ShareManager::observeSystemEvents() {
  ports_.systemEvents.observeApplicationActivation(
      weakly([this] { applicationDidBecomeActive(); }));
  ports_.systemEvents.observeSystemSleep(weakly([this] { systemWillSleep(); }));
  ports_.displays.setChangeHandler(weakly([this] { screenParametersDidChange(); }));
}

void ShareManager::screenParametersDidChange() {
  updateScreenBounds();
  // Each change cancels the pending run. Example: changes at 0, 0.5 and 1.0 s lead to one run at
  // 1.75 s.
  geometry_.displayChangeDebounce.cancel();
  geometry_.displayChangeDebounce = ports_.loop.after(
      kDisplayChangeDebounce, weakly([this] { readvertiseDisplayGeometryIfChanged(); }));
}

void ShareManager::applicationDidBecomeActive() {
  if (!handoff_.published.isSessionActive.get()) return;
  debugLog("App became active during session — releasing control.");
  recall();
}

void ShareManager::systemWillSleep() {
  if (!handoff_.published.isSessionActive.get()) return;
  debugLog("System going to sleep — releasing control.");
  recall();
}

void ShareManager::stopByUser() {
  // Unlike stop, this also records userStopped, so sharing is not restored at the next login.
  stop();
  lifecycle_.sharingActive = StartupPolicy::persistedSharingActive(
      StartupPolicy::SharingEvent::userStopped, lifecycle_.sharingActive);
  ports_.settings.set(StartupPolicy::sharingActiveKey, lifecycle_.sharingActive);
  debugLog("Stop Sharing (user): sharing will NOT restore at the next login (#198).");
}

void ShareManager::setDebugMode(bool on) {
  // Only the flag changes here; startServices opens the log file when it is set.
  lifecycle_.published.isDebugMode.set(on);
}

}  // namespace lumivane
