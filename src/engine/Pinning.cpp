/*
 * Decides whether a peer's certificate may stay connected. enforcePinning compares the
 * connection's fingerprint with the stored pin and drops the connection when a fingerprint is
 * missing or differs. A peer with no pin goes into the confirmation queue, which is a published
 * list of PeerConfirmation backed by the set peersAwaitingConfirmation; requestPeerConfirmation,
 * resolvePeerConfirmation and clearPendingConfirmation keep the two in step and close the trust
 * window once the list is empty. Approval pins and saves the fingerprint, then releases held
 * layout messages before a layout catch-up.
 */
#include <algorithm>

#include "core/connection/ConnectionKey.hpp"
#include "core/layout/GhostMigration.hpp"
#include "core/trust/PeerRebuildDisplay.hpp"
#include "core/trust/PinGate.hpp"
#include "engine/LayoutSupport.hpp"
#include "engine/ShareManager.hpp"
#include "engine/TLSIdentity.hpp"

namespace lumivane {

namespace {

// What the user is told to use when a peer's certificate legitimately changed.
constexpr const char* kResetMenuPath = "tray menu \u2192 \"Reset Trusted Peers\"";

// Returns a copy of the mapped value, or nullopt when the key is absent, so a stored pin can be
// compared directly with an optional fingerprint.
template <class Map>
std::optional<typename Map::mapped_type> lookup(const Map& map, const std::string& key) {
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// The queue without the requests of `peerId`, the others in their order.
std::vector<PeerConfirmation> without(const std::vector<PeerConfirmation>& queue,
                                      const std::string& peerId) {
  // Removes every entry with that id, not only the first, in one linear pass.
  std::vector<PeerConfirmation> rest;
  std::copy_if(queue.begin(), queue.end(), std::back_inserter(rest),
               [&](const PeerConfirmation& c) { return c.id != peerId; });
  return rest;
}

}  // namespace

// True means the connection may stay: either its pin matched, or it is unknown and now awaits the
// user. False means it has already been dropped. True does not mean trusted; isPeerConfirmed
// decides that.
bool ShareManager::enforcePinning(const std::string& peerId) {
  // The transport is cancelled only while a record exists, but cleanupConnection always runs, so
  // state kept under peerId goes even without a record.
  auto dropConnection = [this, &peerId] {
    if (const auto* record = connections_.find(peerId)) cancelConnection(record->connection);
    cleanupConnection(peerId);
  };

  // Only a connection that has not greeted has such a key; a peer that names itself so is
  // trying to pass as one, and no pin may ever be kept or compared under it.
  if (ConnectionKey::isProvisional(peerId)) {
    debugLog("PIN: refusing the provisional key " + peerId +
             " as a peer id \u2014 DROPPING connection (fail-closed).");
    dropConnection();
    return false;
  }

  // An empty fingerprint is one that could not be computed: it proves nothing.
  std::optional<std::string> captured = connections_.capturedFingerprint(peerId);
  // Turns an empty fingerprint into no fingerprint, so it takes the late-capture path below
  // instead of being compared with a pin.
  if (captured && captured->empty()) captured.reset();
  if (!captured) {
    auto connection = connections_.connection(peerId);
    // With no live connection there is nothing to read, and the peer is dropped as unreadable.
    captured = connection ? TLSIdentity::leafFingerprint(*connection) : std::nullopt;
    if (!captured) {
      debugLog("PIN: no readable fingerprint for " + peerId +
               " \u2014 DROPPING connection, will reconnect (fail-closed, #147).");
      dropConnection();
      return false;
    }
    // Caches the late reading in the record, so later isPeerConfirmed and resolvePeerConfirmation
    // calls compare against this same value.
    if (auto* record = connections_.find(peerId)) record->capturedFingerprint = *captured;
    debugLog("PIN: late fingerprint capture succeeded for " + peerId + " (#147).");
  }

  if (auto pin = lookup(trust_.peerFingerprints, peerId)) {
    // An exact string comparison: any difference at all drops the connection.
    if (*pin == *captured) {
      debugLog("PIN: fingerprint OK for " + peerId + ".");
      return true;
    }
    debugLog("PIN MISMATCH for " + peerId + ": expected " + *pin + ", got " + *captured +
             ". DROPPING connection (possible MITM / cert changed). If this peer's identity "
             "legitimately changed (OS reinstall, keychain/signing change), clear the stale pin: " +
             kResetMenuPath + ", or relaunch with --reset-pins. See #111.");
    dropConnection();
    return false;
  }

  // Control stays blocked (isPeerConfirmed) until the user decides.
  requestPeerConfirmation(peerId, *captured);
  // The peer stays connected but untrusted; the user's answer arrives later through
  // resolvePeerConfirmation.
  return true;
}

// Both the captured fingerprint and the pin are optional; PinGate decides how absent values count.
bool ShareManager::isPeerConfirmed(const std::string& peerId) const {
  return PinGate::isConfirmed(connections_.capturedFingerprint(peerId),
                              lookup(trust_.peerFingerprints, peerId));
}

void ShareManager::requestPeerConfirmation(const std::string& peerId,
                                           const std::string& fingerprint) {
  // A second request for the same peer is ignored, so the queue keeps the fingerprint from the
  // first request.
  if (trust_.peersAwaitingConfirmation.contains(peerId)) return;
  // A request outlives its connection only when the connection went without a clean-up (a
  // stop, or a greeting that renamed it again); withdrawing those keeps one connection from
  // filling the queue with made-up ids.
  auto queue = trust_.published.pendingConfirmations.get();
  for (auto waiting = trust_.peersAwaitingConfirmation.begin();
       waiting != trust_.peersAwaitingConfirmation.end();) {
    if (connections_.contains(*waiting)) {
      ++waiting;
      continue;
    }
    debugLog("PIN: withdrawing the request of " + *waiting + " \u2014 it is no longer connected.");
    queue = without(queue, *waiting);
    // erase returns the next iterator, which keeps the loop valid while entries are removed.
    waiting = trust_.peersAwaitingConfirmation.erase(waiting);
  }
  trust_.peersAwaitingConfirmation.insert(peerId);
  const std::string name = confirmationName(peerId);
  debugLog("PIN: new peer " + peerId + " (" + name +
           ") awaiting user confirmation of fingerprint " + fingerprint + " (#146).");
  // New requests are appended, so the queue stays oldest first.
  queue.push_back(PeerConfirmation{peerId, name, fingerprint});
  trust_.published.pendingConfirmations.set(std::move(queue));
  showConfirmationWindowIfNeeded();
}

// With no claimed hostname, this returns the stored hostname for the id, or the id itself. A
// claimed name is marked unverified when another pinned peer's stored name normalizes to the same
// text. The peer's own id is skipped, and an empty normalized name never matches.
std::string ShareManager::confirmationName(const std::string& peerId) const {
  const auto* record = connections_.find(peerId);
  if (!record || !record->claimedHostname)
    return lookup(connections_.peerHostnames, peerId).value_or(peerId);
  const std::string& claimed = *record->claimedHostname;
  const std::string normalized = GhostMigration::normalizedHostname(claimed);
  for (const auto& [id, name] : connections_.peerHostnames)
    if (id != peerId && trust_.peerFingerprints.contains(id) && !normalized.empty() &&
        GhostMigration::normalizedHostname(name) == normalized)
      return claimed + " (unverified: a trusted device goes by this name)";
  return claimed;
}

void ShareManager::sendLayoutCatchUp(const std::string& peerId) {
  // Untrusted peers get nothing. Trusted peers receive, in this order: box size, screens, an
  // optional topology sync, then the snapshot.
  if (!isTrustedRecipient(peerId)) return;
  const auto box = LayoutSupport::boxSize(*this);
  sendDirect(peerId, Wire::DisplayInfo{box.w, box.h}.build());
  sendDirect(peerId, displayScreensMessage());
  if (auto sync = topologySyncMessage()) sendDirect(peerId, *sync);
  sendLayoutSnapshot(peerId);
}

// Removes the request from both the list and the set before acting. A repeated call therefore
// finds no fingerprint that was asked about, and its approval pins nothing.
void ShareManager::resolvePeerConfirmation(const std::string& peerId, bool approve) {
  std::optional<std::string> asked;
  const auto& queue = trust_.published.pendingConfirmations.get();
  auto first = std::find_if(queue.begin(), queue.end(),
                            [&](const PeerConfirmation& c) { return c.id == peerId; });
  // The fingerprint the user was shown, which is the first queued entry for this peer.
  if (first != queue.end()) asked = first->fingerprint;
  trust_.published.pendingConfirmations.set(without(queue, peerId));
  trust_.peersAwaitingConfirmation.erase(peerId);

  if (approve) {
    // Pins only when the connection's current fingerprint still equals the one shown. If the
    // certificate changed, the connection went away, or no request was found, the comparison
    // fails.
    if (asked && connections_.capturedFingerprint(peerId) == asked) {
      trust_.peerFingerprints[peerId] = *asked;
      savePeerFingerprints();
      debugLog("PIN: user TRUSTED " + peerId + " \u2014 fingerprint pinned (#146).");
      // The name it greeted with first, then what it sent while it waited, in order.
      if (const auto* record = connections_.find(peerId); record && record->claimedHostname)
        adoptPeerHostname(peerId, *record->claimedHostname);
      // Held messages are released after the hostname is adopted and before the catch-up, so the
      // catch-up is sent last.
      releaseHeldLayoutMessages(peerId);
      sendLayoutCatchUp(peerId);
    } else {
      debugLog("PIN: " + peerId +
               " approved but fingerprint changed/gone since prompt \u2014 not pinning (#146).");
      // Still not trusted, so what it sent while it waited must not be applied.
      dropHeldLayoutMessages(peerId);
    }
  } else {
    debugLog("PIN: user REJECTED " + peerId + " \u2014 dropping connection (#146).");
    dropHeldLayoutMessages(peerId);
    if (const auto* record = connections_.find(peerId)) cancelConnection(record->connection);
    cleanupConnection(peerId);
  }

  // The window closes only when the last request is answered and the window was marked as shown.
  if (trust_.published.pendingConfirmations.get().empty() && trust_.confirmationWindowShown) {
    trust_.confirmationWindowShown = false;
    ports_.trustPrompts.closeTrustWindow();
  }
}

// Unlike resolvePeerConfirmation, this neither drops the connection nor touches its held layout
// messages; it does nothing for a key that is not waiting.
void ShareManager::clearPendingConfirmation(const std::string& key) {
  if (!trust_.peersAwaitingConfirmation.contains(key)) return;
  trust_.peersAwaitingConfirmation.erase(key);
  trust_.published.pendingConfirmations.set(
      without(trust_.published.pendingConfirmations.get(), key));
  if (trust_.published.pendingConfirmations.get().empty() && trust_.confirmationWindowShown) {
    trust_.confirmationWindowShown = false;
    ports_.trustPrompts.closeTrustWindow();
  }
}

void ShareManager::showConfirmationWindowIfNeeded() {
  // The shown flag is set only when there is something to confirm. The window is asked to show
  // again on every call.
  if (trust_.published.pendingConfirmations.get().empty()) return;
  trust_.confirmationWindowShown = true;
  ports_.trustPrompts.showTrustWindow();
}

// Every pin goes, and the empty map is saved. While running, the reconnect makes each peer pass
// through confirmation again, because none has a pin.
void ShareManager::resetTrustedPeers() {
  const std::size_t forgotten = trust_.peerFingerprints.size();
  trust_.peerFingerprints.clear();
  savePeerFingerprints();
  debugLog("PIN: reset \u2014 cleared " + std::to_string(forgotten) +
           " stored peer fingerprint(s). Peers will be re-trusted on next connect.");
  if (lifecycle_.published.isRunning.get()) reconnect();
}

void ShareManager::markPeerNeedsRebuild(const std::string& key) {
  // Listing needs the passphrase enabled and a captured fingerprint; without either, nothing is
  // recorded.
  if (!passphrase_.published.pskEnabled.get()) return;
  auto fingerprint = connections_.capturedFingerprint(key);
  if (!fingerprint) return;
  const std::string name =
      PeerRebuildDisplay::name(*fingerprint, trust_.peerFingerprints, connections_.peerHostnames);
  // The same fingerprint already listed under the same name is skipped, so observers are not
  // notified for no change.
  if (lookup(trust_.published.peersNeedingRebuild.get(), *fingerprint) == name) return;
  if (!PeerRebuildDisplay::mayList(*fingerprint, trust_.published.peersNeedingRebuild.get(),
                                   trust_.peerFingerprints)) {
    if (!trust_.rebuildListFullLogged)
      debugLog("AUTH: " + std::to_string(PeerRebuildDisplay::maxUnpinnedEntries) +
               " unknown certificates already need a rebuild — not listing more.");
    // The flag is not reset here, so the full-list line is logged at most once.
    trust_.rebuildListFullLogged = true;
    return;
  }
  auto rebuild = trust_.published.peersNeedingRebuild.get();
  rebuild[*fingerprint] = name;
  trust_.published.peersNeedingRebuild.set(std::move(rebuild));
}

}  // namespace lumivane
