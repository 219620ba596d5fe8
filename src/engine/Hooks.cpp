// Stand-ins for operations that belong to subsystems not built yet. Each one is replaced by
// the real operation, under the same name, when its subsystem arrives.
#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::startUpdateChecker(std::function<bool()> isBusy) {
  (void)isBusy;
}

void ShareManager::resetTrustedPeers() {}

void ShareManager::updateScreenBounds() {}

void ShareManager::dropContradictoryTombstones() {}

void ShareManager::readvertiseDisplayGeometryIfChanged() {}

bool ShareManager::isUnprotected() const {
  return !pskEnabled.get() || pskPassphrase.get().empty();
}

void ShareManager::presentFirstRunSecurityPromptIfNeeded() {}

std::vector<ShareManager::InterfaceInfo> ShareManager::activeInterfaces() const {
  return {};
}

void ShareManager::migrateGhostPeerEntries(const std::string& newId, const std::string& hostname) {
  (void)newId;
  (void)hostname;
}

void ShareManager::setupInputTap(bool promptIfDenied) {
  (void)promptIfDenied;
}

void ShareManager::setupClipboardMonitor() {}

void ShareManager::setupSecureInputMonitor() {}

void ShareManager::startAdvertising() {}

void ShareManager::startBrowsing() {}

void ShareManager::startLivenessSweep() {}

void ShareManager::cancelAllReconnects() {}

void ShareManager::showCursorOnAllDisplays() {}

void ShareManager::stopInputTap() {}

void ShareManager::stopBrowsing() {
  net.browser.reset();
  peers.set({});
}

}  // namespace lumivane
