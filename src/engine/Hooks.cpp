// Stand-ins for operations that belong to subsystems not built yet. Each one is replaced by
// the real operation, under the same name, when its subsystem arrives.
#include "core/PinGate.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::startUpdateChecker(std::function<bool()> isBusy) {
  (void)isBusy;
}

void ShareManager::resetTrustedPeers() {}

bool ShareManager::isUnprotected() const {
  return !pskEnabled.get() || pskPassphrase.get().empty();
}

void ShareManager::presentFirstRunSecurityPromptIfNeeded() {}

void ShareManager::setupInputTap(bool promptIfDenied) {
  (void)promptIfDenied;
}

void ShareManager::setupClipboardMonitor() {}

void ShareManager::setupSecureInputMonitor() {}

void ShareManager::showCursorOnAllDisplays() {}

void ShareManager::stopInputTap() {}

// Admits every peer until pinning replaces it, so that connections can be exercised.
bool ShareManager::enforcePinning(const std::string& peerId) {
  (void)peerId;
  return true;
}

void ShareManager::clearPendingConfirmation(const std::string& key) {
  (void)key;
}

// Until pinning arrives: the rule it states, read from the tables it keeps.
bool ShareManager::isPeerConfirmed(const std::string& peerId) const {
  auto find = [&](const std::map<std::string, std::string>& m) -> std::optional<std::string> {
    auto it = m.find(peerId);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
  return PinGate::isConfirmed(find(trust.capturedFingerprints), find(trust.peerFingerprints));
}

}  // namespace lumivane
