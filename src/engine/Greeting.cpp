#include "core/connection/DuplicateConnection.hpp"
#include "core/wire/Wire.hpp"
#include "engine/LayoutSupport.hpp"
#include "engine/ShareManager.hpp"
#include "engine/TLSIdentity.hpp"

namespace lumivane {

namespace {

// Moves a published map's entry to another key; the change observer persists it.
template <class Map>
void moveEntry(Published<Map>& published, const std::string& from, const std::string& to) {
  auto map = published.get();
  auto node = map.extract(from);
  if (!node) return;
  node.key() = to;
  map.erase(to);
  map.insert(std::move(node));
  published.set(std::move(map));
}

std::string pinMismatchLine(const std::string& peerId, const std::string& pin,
                            const std::string& captured) {
  return "PIN MISMATCH for " + peerId + ": expected " + pin + ", got " + captured +
         ". DROPPING connection (possible MITM / cert changed). If this peer's identity "
         "legitimately changed (OS reinstall, keychain/signing change), clear the stale pin: "
         "tray menu \u2192 \"Reset Trusted Peers\", or relaunch with --reset-pins. See #111.";
}

}  // namespace

void ShareManager::sendGreeting(const std::string& key) {
  sendDirect(key,
             Wire::PeerHello{deviceId, ports_.system.hostName(), std::string(Wire::kPlatformWord)}
                 .build());
  const auto box = LayoutSupport::boxSize(*this);
  sendDirect(key, Wire::DisplayInfo{box.w, box.h}.build());
  sendDirect(key, displayScreensMessage());
  sendTopologySync();
  sendLayoutSnapshot(key);
}

bool ShareManager::mayReplacePinnedPeer(const std::shared_ptr<Connection>& newcomer,
                                        const std::string& peerId,
                                        const std::optional<std::string>& fingerprint) {
  const auto pin = trust.peerFingerprints.find(peerId);
  if (pin == trust.peerFingerprints.end()) return true;
  const auto captured = fingerprint ? fingerprint : TLSIdentity::leafFingerprint(*newcomer);
  if (captured && *captured == pin->second) return true;
  if (captured) {
    debugLog(pinMismatchLine(peerId, pin->second, *captured));
  } else {
    debugLog("PIN: no readable fingerprint for " + peerId +
             " \u2014 DROPPING connection, will reconnect (fail-closed, #147).");
  }
  return false;
}

void ShareManager::handlePeerHello(const std::string& key, const Wire::PeerHello& hello) {
  const std::string id = hello.deviceId;

  // Under this copy's own identifier a peer would stand in for this copy in every table, the
  // layout included; only a clone or an impostor says it.
  if (id == deviceId) {
    debugLog("PEER_HELLO from " + key + " claims this copy's own identifier " + id +
             " \u2014 dropping the connection.");
    if (auto found = net.connections.find(key); found != net.connections.end())
      cancelConnection(found->second);
    cleanupConnection(key);
    return;
  }

  // Someone else claiming a connected, pinned peer's identifier must prove it with the pinned
  // certificate before it may touch that peer's host name, layout or connection.
  if (key != id && net.connections.contains(key) && net.connections.contains(id)) {
    const auto newcomer = net.connections.at(key);
    const auto captured = trust.capturedFingerprints.find(key);
    if (!mayReplacePinnedPeer(newcomer, id,
                              captured != trust.capturedFingerprints.end()
                                  ? std::optional<std::string>(captured->second)
                                  : std::nullopt)) {
      cancelConnection(newcomer);
      cleanupConnection(key);
      return;
    }
  }

  if (hello.hostName) {
    peerHostnames[id] = *hello.hostName;
    savePeerHostnames();
  }
  if (hello.platform) peerPlatforms[id] = *hello.platform;
  if (hello.hostName) migrateGhostPeerEntries(id, *hello.hostName);

  if (key != id && net.connections.contains(key) && !renameConnection(key, id)) return;

  clearReconnect(id);
  if (!enforcePinning(id)) return;
  debugLog("Peer " + id + " is READY.");
  isPeerReady.set(true);
}

bool ShareManager::renameConnection(const std::string& key, const std::string& id) {
  const auto connection = net.connections.at(key);

  std::shared_ptr<Connection> displaced;
  if (auto existing = net.connections.find(id); existing != net.connections.end()) {
    if (!DuplicateConnection::newcomerSurvives(wasAccepted(connection),
                                               wasAccepted(existing->second), id, deviceId)) {
      // Both copies keep the connection the greater identifier dialled; the peer drops this
      // one on its side too.
      debugLog("Duplicate: cancelling incoming connection from " + id +
               ", keeping outgoing (the greater identifier's connection wins).");
      cancelConnection(connection);
      cleanupConnection(key);
      return false;
    }
    displaced = existing->second;
  }

  ReceiveBuffer buffer;
  if (auto node = net.buffers.extract(key)) buffer = std::move(node.mapped());
  std::optional<std::string> fingerprint;
  if (auto found = trust.capturedFingerprints.find(key); found != trust.capturedFingerprints.end())
    fingerprint = found->second;
  std::optional<ConnectionLiveness::Health> health;
  if (auto found = net.connHealth.find(key); found != net.connHealth.end()) health = found->second;
  std::optional<PskAuth::Challenge> challenge;
  if (auto found = trust.pendingChallenges.find(key); found != trust.pendingChallenges.end())
    challenge = found->second;

  net.connections.erase(key);
  net.connHealth.erase(key);
  trust.pendingChallenges.erase(key);
  trust.capturedFingerprints.erase(key);
  peerHostnames.erase(key);
  savePeerHostnames();
  // Like the host name, so that a connection renaming itself over and over holds one entry.
  peerPlatforms.erase(key);

  if (displaced)
    debugLog("Duplicate: cancelling outgoing connection to " + id + ", keeping incoming.");
  net.connections.insert_or_assign(id, connection);
  net.buffers.insert_or_assign(id, std::move(buffer));
  // The displaced connection's certificate and challenge are not this connection's.
  if (fingerprint)
    trust.capturedFingerprints.insert_or_assign(id, *fingerprint);
  else
    trust.capturedFingerprints.erase(id);
  if (displaced) cancelConnection(displaced);

  moveEntry(peerDisplaySizes, key, id);
  moveEntry(peerScreenLayouts, key, id);

  net.connHealth.insert_or_assign(id,
                                  health ? *health : ConnectionLiveness::Health(ports_.loop.now()));
  if (challenge)
    trust.pendingChallenges.insert_or_assign(id, *challenge);
  else
    trust.pendingChallenges.erase(id);
  // Authentication belongs to the connection that earned it, not to the identifier.
  if (trust.authenticatedPeers.erase(key) > 0)
    trust.authenticatedPeers.insert(id);
  else
    trust.authenticatedPeers.erase(id);

  publishConnectionTable();
  debugLog("Renamed connection key " + key + " -> " + id +
           ". Total: " + std::to_string(activeConnectionCount.get()));
  return true;
}

void ShareManager::handlePeerReady(const std::string& key) {
  (void)key;
  debugLog("Remote peer is READY (legacy).");
  isPeerReady.set(true);
}

}  // namespace lumivane
