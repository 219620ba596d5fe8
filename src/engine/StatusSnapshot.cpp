/*
 * Copies the engine's current published values, the build information and the given login-item
 * state into one MenuState. It has no state of its own. Only one of inputCaptureProblem and
 * inputCaptureWarning is ever filled: the problem when accessibility is missing, the warning only
 * when access is granted.
 */
#include "engine/StatusSnapshot.hpp"

#include "engine/BuildInfo.hpp"

namespace lumivane {

MenuState statusSnapshot(const ShareManager& engine, StartupPolicy::LoginItemState loginItem) {
  const EngineView v = engine.view();
  MenuState s;
  s.version = v.identity.version.get();
  s.buildStamp = BuildInfo::buildStamp();
  s.revision = BuildInfo::sourceRevision();
  s.connectionStatus = v.lifecycle.connectionStatus.get();
  s.activeConnectionCount = v.connections.activeConnectionCount.get();
  s.isUnprotected = engine.isUnprotected();
  if (!v.capture.accessibilityGranted.get()) {
    const std::string& reason = v.capture.inputCaptureReason.get();
    // An empty reason is replaced by a fixed text, so the problem field is never empty when
    // accessibility is missing.
    s.inputCaptureProblem = reason.empty() ? std::string("reason unknown") : reason;
  } else if (!v.capture.inputCaptureWarning.get().empty()) {
    s.inputCaptureWarning = v.capture.inputCaptureWarning.get();
  }
  s.tlsIdentityUnavailable = v.identity.tlsIdentityUnavailable.get();
  s.secureInputWarning = v.reclaim.secureInputWarning.get();
  s.peersNeedingRebuild = v.trust.peersNeedingRebuild.get();
  s.currentLogPath = v.lifecycle.currentLogPath.get();
  s.hasUnassignedPeers = engine.hasUnassignedPeers();
  s.isRunning = v.lifecycle.isRunning.get();
  s.isSessionActive = v.handoff.isSessionActive.get();
  s.loginItem = loginItem;
  return s;
}

}  // namespace lumivane
