#pragma once

#include <memory>
#include <string>
#include <utility>

#include "engine/ShareManager.hpp"

namespace lumivane {

// What a test may reach inside the engine beyond its public operations: each subsystem's
// state and the operations the engine keeps private. Tests drive the real operations through
// it rather than re-creating what they do.
class ShareManagerTestPeer {
 public:
  explicit ShareManagerTestPeer(ShareManager& engine) : e_(engine) {}

  // --- State, by subsystem.
  IdentityState& identity() { return e_.identity_; }
  LifecycleState& lifecycle() { return e_.lifecycle_; }
  ConnectionsState& connections() { return e_.connections_; }
  DiscoveryState& discovery() { return e_.discovery_; }
  LivenessState& liveness() { return e_.liveness_; }
  TrustState& trust() { return e_.trust_; }
  PassphraseState& passphrase() { return e_.passphrase_; }
  LayoutState& layout() { return e_.layout_; }
  GeometryState& geometry() { return e_.geometry_; }
  CaptureState& capture() { return e_.capture_; }
  HandoffState& handoff() { return e_.handoff_; }
  InjectionState& injection() { return e_.injection_; }
  ReclaimState& reclaim() { return e_.reclaim_; }
  ClipboardState& clipboard() { return e_.clipboard_; }
  LogFile* debugLogger() { return e_.debugLogger.get(); }

  // --- The connection table.
  // Puts `connection` under `key` with a fresh record, as a test that sets the table up by
  // hand wants it; the published count and ids are left alone.
  ConnectionRecord& addConnection(const std::string& key, std::shared_ptr<Connection> connection) {
    ConnectionRecord record;
    record.connection = std::move(connection);
    return e_.connections_.table.insert_or_assign(key, std::move(record)).first->second;
  }
  bool hasConnection(const std::string& key) const { return e_.connections_.contains(key); }
  std::shared_ptr<Connection> connection(const std::string& key) const {
    return e_.connections_.connection(key);
  }
  // The record under `key`; the test must know it is there.
  ConnectionRecord& record(const std::string& key) { return e_.connections_.table.at(key); }
  std::size_t connectionCount() const { return e_.connections_.table.size(); }
  bool hasHealth(const std::string& key) const {
    const auto* record = e_.connections_.find(key);
    return record && record->health;
  }

  // Forgets everything trust-related, as a fresh copy without pins, identity or proofs would
  // have it; the connections stay.
  void resetTrustState() {
    e_.trust_.peerFingerprints.clear();
    e_.trust_.peersAwaitingConfirmation.clear();
    e_.trust_.confirmationWindowShown = false;
    e_.identity_.localIdentity.reset();
    e_.identity_.localLeafFingerprint.reset();
    e_.passphrase_.pskReconnectDebounce = Timer();
    for (auto& [key, record] : e_.connections_.table) {
      record.capturedFingerprint.reset();
      record.pendingChallenge.reset();
      record.authenticated = false;
      record.answeredChallenge = false;
      record.extraChallengeLogged = false;
    }
  }

  // --- Private operations, called as the engine calls them.
#define LUMIVANE_TEST_PEER_FORWARD(name)         \
  template <class... Args>                       \
  decltype(auto) name(Args&&... args) {          \
    return e_.name(std::forward<Args>(args)...); \
  }
  LUMIVANE_TEST_PEER_FORWARD(activeInterfaces)
  LUMIVANE_TEST_PEER_FORWARD(broadcastLayoutSnapshot)
  LUMIVANE_TEST_PEER_FORWARD(cleanupConnection)
  LUMIVANE_TEST_PEER_FORWARD(clearPendingConfirmation)
  LUMIVANE_TEST_PEER_FORWARD(closeLogFile)
  LUMIVANE_TEST_PEER_FORWARD(connect)
  LUMIVANE_TEST_PEER_FORWARD(dialEndpoints)
  LUMIVANE_TEST_PEER_FORWARD(displayScreensMessage)
  LUMIVANE_TEST_PEER_FORWARD(dropHeldLayoutMessages)
  LUMIVANE_TEST_PEER_FORWARD(enforcePinning)
  LUMIVANE_TEST_PEER_FORWARD(handleIncomingConnection)
  LUMIVANE_TEST_PEER_FORWARD(handleRemoteLog)
  LUMIVANE_TEST_PEER_FORWARD(keyOfConnection)
  LUMIVANE_TEST_PEER_FORWARD(localDialAddresses)
  LUMIVANE_TEST_PEER_FORWARD(localInterfaceName)
  LUMIVANE_TEST_PEER_FORWARD(migrateGhostPeerEntries)
  LUMIVANE_TEST_PEER_FORWARD(noteSendFailure)
  LUMIVANE_TEST_PEER_FORWARD(openLogFile)
  LUMIVANE_TEST_PEER_FORWARD(processChunk)
  LUMIVANE_TEST_PEER_FORWARD(processMessage)
  LUMIVANE_TEST_PEER_FORWARD(publishConnectionTable)
  LUMIVANE_TEST_PEER_FORWARD(reconcileEdgePeerMap)
  LUMIVANE_TEST_PEER_FORWARD(releaseHeldLayoutMessages)
  LUMIVANE_TEST_PEER_FORWARD(renameConnection)
  LUMIVANE_TEST_PEER_FORWARD(savePeerFingerprints)
  LUMIVANE_TEST_PEER_FORWARD(scheduleReconnect)
  LUMIVANE_TEST_PEER_FORWARD(sendDirect)
  LUMIVANE_TEST_PEER_FORWARD(sendLayoutSnapshot)
  LUMIVANE_TEST_PEER_FORWARD(sendTopologySync)
  LUMIVANE_TEST_PEER_FORWARD(setupConnection)
  LUMIVANE_TEST_PEER_FORWARD(setupTlsIdentity)
  LUMIVANE_TEST_PEER_FORWARD(startAdvertising)
  LUMIVANE_TEST_PEER_FORWARD(stopBrowsing)
#undef LUMIVANE_TEST_PEER_FORWARD

 private:
  ShareManager& e_;
};

inline ShareManagerTestPeer testPeer(ShareManager& engine) {
  return ShareManagerTestPeer(engine);
}

}  // namespace lumivane
