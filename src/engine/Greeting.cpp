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
  sendDirect(key, Wire::PeerHello{identity_.deviceId, ports_.system.hostName(),
                                  std::string(Wire::kPlatformWord)}
                      .build());
  const auto box = LayoutSupport::boxSize(*this);
  sendDirect(key, Wire::DisplayInfo{box.w, box.h}.build());
  sendDirect(key, displayScreensMessage());
  sendTopologySync(key);
  sendLayoutSnapshot(key);
}

bool ShareManager::mayReplacePinnedPeer(const std::shared_ptr<Connection>& newcomer,
                                        const std::string& peerId,
                                        const std::optional<std::string>& fingerprint) {
  const auto pin = trust_.peerFingerprints.find(peerId);
  if (pin == trust_.peerFingerprints.end()) return true;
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
  if (id == identity_.deviceId) {
    debugLog("PEER_HELLO from " + key + " claims this copy's own identifier " + id +
             " \u2014 dropping the connection.");
    if (const auto* record = connections_.find(key)) cancelConnection(record->connection);
    cleanupConnection(key);
    return;
  }

  // Someone else claiming a connected, pinned peer's identifier must prove it with the pinned
  // certificate before it may touch that peer's host name, layout or connection.
  if (key != id && connections_.contains(key) && connections_.contains(id)) {
    const auto newcomer = connections_.connection(key);
    if (!mayReplacePinnedPeer(newcomer, id, connections_.capturedFingerprint(key))) {
      cancelConnection(newcomer);
      cleanupConnection(key);
      return;
    }
  }

  if (hello.platform) connections_.peerPlatforms[id] = *hello.platform;

  if (key != id && connections_.contains(key) && !renameConnection(key, id)) return;
  // The trust prompt shows the claim; the saved name and the layout wait for the user's trust.
  if (auto* record = connections_.find(id)) {
    record->identified = true;
    if (hello.hostName) record->claimedHostname = *hello.hostName;
  }

  clearReconnect(id);
  if (!enforcePinning(id)) return;
  // Otherwise the claim waits in the record until the user trusts the peer.
  if (hello.hostName && isPeerConfirmed(id)) adoptPeerHostname(id, *hello.hostName);
  debugLog("Peer " + id + " is READY.");
  connections_.published.isPeerReady.set(true);
}

void ShareManager::adoptPeerHostname(const std::string& id, const std::string& hostname) {
  auto known = connections_.peerHostnames.find(id);
  if (known == connections_.peerHostnames.end() || known->second != hostname) {
    connections_.peerHostnames[id] = hostname;
    savePeerHostnames();
  }
  migrateGhostPeerEntries(id, hostname);
}

bool ShareManager::renameConnection(const std::string& key, const std::string& id) {
  const auto connection = connections_.connection(key);

  std::shared_ptr<Connection> displaced;
  if (const auto* existing = connections_.find(id)) {
    if (!DuplicateConnection::newcomerSurvives(
            wasAccepted(connection), wasAccepted(existing->connection), id, identity_.deviceId)) {
      // Both copies keep the connection the greater identifier dialled; the peer drops this
      // one on its side too.
      debugLog("Duplicate: cancelling incoming connection from " + id +
               ", keeping outgoing (the greater identifier's connection wins).");
      cancelConnection(connection);
      cleanupConnection(key);
      return false;
    }
    displaced = existing->connection;
  }

  // The record moves whole: buffer, certificate, health, challenge and authentication belong
  // to the connection, not to the identifier; whatever the displaced connection had goes.
  auto node = connections_.table.extract(key);
  if (connections_.peerHostnames.erase(key) > 0) savePeerHostnames();
  // Like the host name, so that a connection renaming itself over and over holds one entry.
  connections_.peerPlatforms.erase(key);

  if (displaced)
    debugLog("Duplicate: cancelling outgoing connection to " + id + ", keeping incoming.");
  node.key() = id;
  connections_.table.erase(id);
  auto& record = connections_.table.insert(std::move(node)).position->second;
  if (!record.health) record.health = ConnectionLiveness::Health(ports_.loop.now());
  if (displaced) cancelConnection(displaced);

  moveEntry(geometry_.published.peerDisplaySizes, key, id);
  moveEntry(geometry_.published.peerScreenLayouts, key, id);

  publishConnectionTable();
  debugLog("Renamed connection key " + key + " -> " + id +
           ". Total: " + std::to_string(connections_.published.activeConnectionCount.get()));
  return true;
}

void ShareManager::handlePeerReady(const std::string& key) {
  (void)key;
  debugLog("Remote peer is READY (legacy).");
  connections_.published.isPeerReady.set(true);
}

}  // namespace lumivane
