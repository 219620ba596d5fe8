#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::recall() {
  // Sessions come with input sharing; until then there is nothing to end.
}

void ShareManager::endSessionsWith(const std::string& peerId) {
  auto& h = handoff_;
  const double now = ports_.loop.now();
  if (h.controlledByPeerId == peerId) {
    h.controlledByPeerId.reset();
    h.remoteReturnEdge.reset();
    h.remoteEntryEdge.reset();
    if (h.published.isBeingControlledRemotely.get())
      h.published.isBeingControlledRemotely.set(false);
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
  }
  if (h.pendingControlPeerId == peerId) {
    h.pendingControlPeerId.reset();
    h.pendingControlEdge.reset();
    h.pendingControlTimer.cancel();
    h.pendingControlTimer = Timer();
  }
}

void ShareManager::endAllSessions() {
  handoff_.published.isControllingRemote.set(false);
  handoff_.published.isBeingControlledRemotely.set(false);
  handoff_.remoteReturnEdge.reset();
  handoff_.remoteEntryEdge.reset();
  injection_.inboundModifierFlags = 0;
}

void ShareManager::setDimDisplay(bool enabled, double level) {
  handoff_.published.dimDisplayEnabled.set(enabled);
  handoff_.published.dimDisplayLevel.set(level);
}

}  // namespace lumivane
