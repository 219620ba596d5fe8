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
    ports_.launchGate.run(weakly([this] { start(); }));
    return;
  }
  presentFirstRunSecurityPromptIfNeeded();

  if (isDebugMode.get()) openLogFile();

  const auto& system = ports_.system;
  const std::string banner = "Lumivane v" + version.get() + " (build " + BuildInfo::buildStamp() +
                             " " + BuildInfo::sourceRevision() + ") [" + system.osName() + " " +
                             system.osVersion() + "] [ID: " + deviceId + "]";
  ports_.console.write(banner);
  debugLog(banner);

  std::string interfaces;
  for (const auto& entry : activeInterfaces()) {
    if (!interfaces.empty()) interfaces += ", ";
    interfaces += entry.name + "=" + entry.address;
  }
  debugLog("Interfaces: " + interfaces);

  setupTlsIdentity();

  isRunning.set(true);
  sharingActive =
      StartupPolicy::persistedSharingActive(StartupPolicy::SharingEvent::started, sharingActive);
  ports_.settings.set(StartupPolicy::sharingActiveKey, sharingActive);

  updateScreenBounds();
  migrateGhostPeerEntries(deviceId, system.hostName());
  setupInputTap(true);
  setupClipboardMonitor();
  setupSecureInputMonitor();
  if (!tlsIdentityUnavailable.get()) {
    startAdvertising();
    startBrowsing();
  }
  startLivenessSweep();
  connectionStatus.set(tlsIdentityUnavailable.get() ? "TLS identity unavailable" : "Active");
}

void ShareManager::stop() {
  debugLog("Stopping services...");
  isRunning.set(false);

  net.livenessTimer.cancel();
  net.livenessTimer = Timer();
  cancelAllReconnects();

  session.pendingControlPeerId.reset();
  session.pendingControlEdge.reset();
  session.pendingControlTimer.cancel();
  session.pendingControlTimer = Timer();
  session.pendingControlWarpPoint.reset();
  session.pendingRedirectPeerId.reset();
  session.pendingRedirectEdge.reset();

  onScreen.senderHUDShown = false;

  isControllingRemote.set(false);
  isBeingControlledRemotely.set(false);

  session.controlledByPeerId.reset();
  session.controllingPeerId.reset();
  session.remoteReturnEdge.reset();
  session.remoteEntryEdge.reset();
  session.inboundModifierFlags = 0;
  showCursorOnAllDisplays();

  // Cancelled only after every table is empty, so that their state changes find nothing.
  const auto snapshot = std::exchange(net.connections, {});
  net.buffers.clear();
  net.connHealth.clear();
  trust.capturedFingerprints.clear();
  peersNeedingRebuild.set({});
  trust.authenticatedPeers.clear();
  trust.pendingChallenges.clear();
  net.pendingConnections.clear();
  net.knownEndpoints.clear();
  net.activeDials.clear();
  net.advertisedPeerIds.clear();
  layout.held.clear();

  activeConnectionCount.set(0);
  connectedPeerIds.set({});
  isPeerReady.set(false);

  for (const auto& [key, connection] : snapshot)
    cancelConnection(connection);

  stopInputTap();
  clipboard.clipboardTimer.cancel();
  clipboard.clipboardTimer = Timer();

  if (net.listener) cancelListener();
  net.listener.reset();
  stopBrowsing();

  connectionStatus.set("Disconnected");
  closeLogFile();
}

void ShareManager::reconnect() {
  debugLog("PSK settings changed — reconnecting.");
  bool released = false;
  auto release = [&](const std::optional<std::string>& peer) {
    if (!peer || !net.connections.count(*peer)) return;
    sendDirect(*peer, "RELEASE_CONTROL");
    released = true;
  };
  if (isBeingControlledRemotely.get()) release(session.controlledByPeerId);
  if (isControllingRemote.get()) release(session.controllingPeerId);

  if (!released) {
    stop();
    start();
    return;
  }
  ports_.loop.after(kReleaseBeforeRestartDelay, weakly([this] {
                      if (!isRunning.get()) return;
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
  geometry.displayChangeDebounce.cancel();
  geometry.displayChangeDebounce = ports_.loop.after(
      kDisplayChangeDebounce, weakly([this] { readvertiseDisplayGeometryIfChanged(); }));
}

void ShareManager::applicationDidBecomeActive() {
  if (!isSessionActive.get()) return;
  debugLog("App became active during session — releasing control.");
  recall();
}

void ShareManager::systemWillSleep() {
  if (!isSessionActive.get()) return;
  debugLog("System going to sleep — releasing control.");
  recall();
}

}  // namespace lumivane
