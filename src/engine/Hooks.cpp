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

void ShareManager::startAdvertising() {}

void ShareManager::showCursorOnAllDisplays() {}

void ShareManager::stopInputTap() {}

void ShareManager::handleIncomingConnection(const std::shared_ptr<Connection>& connection) {
  cancelConnection(connection);
}

void ShareManager::setupConnection(const std::shared_ptr<Connection>& connection,
                                   const std::string& key, bool isIncoming) {
  (void)connection;
  (void)key;
  (void)isIncoming;
}

void ShareManager::cleanupConnectionOwning(const std::shared_ptr<Connection>& connection) {
  (void)connection;
}

// Fails closed until pinning exists.
bool ShareManager::enforcePinning(const std::string& peerId) {
  (void)peerId;
  return false;
}

void ShareManager::clearPendingConfirmation(const std::string& key) {
  (void)key;
}

void ShareManager::sendGreeting(const std::string& key) {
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
