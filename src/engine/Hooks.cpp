// Stand-ins for operations that belong to subsystems not built yet. Each one is replaced by
// the real operation, under the same name, when its subsystem arrives.
#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::startUpdateChecker(std::function<bool()> isBusy) {
  (void)isBusy;
}

void ShareManager::updateScreenBounds() {}

void ShareManager::dropContradictoryTombstones() {}

void ShareManager::readvertiseDisplayGeometryIfChanged() {}

void ShareManager::presentFirstRunSecurityPromptIfNeeded() {}

void ShareManager::migrateGhostPeerEntries(const std::string& newId, const std::string& hostname) {
  (void)newId;
  (void)hostname;
}

void ShareManager::setupInputTap(bool promptIfDenied) {
  (void)promptIfDenied;
}

void ShareManager::setupClipboardMonitor() {}

void ShareManager::setupSecureInputMonitor() {}

void ShareManager::showCursorOnAllDisplays() {}

void ShareManager::stopInputTap() {}

void ShareManager::sendTopologySync() {}

void ShareManager::sendLayoutSnapshot(const std::string& key) {
  (void)key;
}

std::string ShareManager::displayScreensMessage() const {
  return "DISPLAY_SCREENS 0";
}

void ShareManager::releaseHeldLayoutMessages(const std::string& peerId) {
  (void)peerId;
}

void ShareManager::dropHeldLayoutMessages(const std::string& peerId) {
  (void)peerId;
}

}  // namespace lumivane
