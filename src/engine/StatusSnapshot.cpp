#include "engine/StatusSnapshot.hpp"

#include "engine/BuildInfo.hpp"

namespace lumivane {

MenuState statusSnapshot(const ShareManager& engine, StartupPolicy::LoginItemState loginItem,
                         const std::string& inputCaptureReason) {
  const EngineView v = engine.view();
  MenuState s;
  s.version = v.identity.version.get();
  s.buildStamp = BuildInfo::buildStamp();
  s.revision = BuildInfo::sourceRevision();
  s.connectionStatus = v.lifecycle.connectionStatus.get();
  s.activeConnectionCount = v.connections.activeConnectionCount.get();
  s.isUnprotected = engine.isUnprotected();
  if (!v.capture.accessibilityGranted.get())
    s.inputCaptureProblem =
        inputCaptureReason.empty() ? std::string("reason unknown") : inputCaptureReason;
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
