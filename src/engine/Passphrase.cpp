#include "core/connection/ConnectionKey.hpp"
#include "core/trust/PskAuth.hpp"
#include "engine/PskStore.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace {

// Several setting changes within this time cause one reconnect.
constexpr double kPskReconnectDebounce = 1.0;

template <class Map>
std::optional<typename Map::mapped_type> lookup(const Map& map, const std::string& key) {
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

bool ShareManager::isUnprotected() const {
  return !pskEnabled.get() || pskPassphrase.get().empty();
}

void ShareManager::loadPassphrase() {
  auto loaded = PskStore::load(ports_.settings, ports_.passwords);
  pskPassphrase.set(loaded.passphrase);
  if (loaded.migrationFailure)
    debugLog(
        "PSK: could not move the passphrase out of the settings into the password store "
        "(status " +
        std::to_string(statusNumber(*loaded.migrationFailure)) +
        "); it stays there until the next start.");
}

void ShareManager::armPassphraseObservers() {
  pskEnabled.setChangeObserver([this, previous = pskEnabled.get()]() mutable {
    const bool now = pskEnabled.get();
    ports_.settings.set(SettingsKeys::pskEnabled, now);
    const bool changed = now != previous;
    previous = now;
    if (changed && isRunning.get()) schedulePskReconnect();
  });
  pskPassphrase.setChangeObserver([this, previous = pskPassphrase.get()]() mutable {
    const std::string& now = pskPassphrase.get();
    if (now == previous) return;
    previous = now;
    KeystoreStatus saved = PskStore::save(ports_.passwords, now);
    if (saved != KeystoreStatus::success)
      debugLog("PSK: could not save the passphrase in the password store (status " +
               std::to_string(statusNumber(saved)) + "); it is used until Lumivane quits.");
    if (isRunning.get() && pskEnabled.get()) schedulePskReconnect();
  });
}

void ShareManager::schedulePskReconnect() {
  trust.pskReconnectDebounce.cancel();
  trust.pskReconnectDebounce = ports_.loop.after(kPskReconnectDebounce, weakly([this] {
                                                   if (!isRunning.get()) return;
                                                   trust.pskReconnectDebounce = Timer();
                                                   reconnect();
                                                 }));
}

void ShareManager::handleAuthChallenge(const std::string& key,
                                       const Wire::AuthChallenge& challenge) {
  const auto captured = lookup(trust.capturedFingerprints, key);
  // The peer speaks the current protocol after all.
  if (captured && peersNeedingRebuild.get().contains(*captured)) {
    auto rebuild = peersNeedingRebuild.get();
    rebuild.erase(*captured);
    peersNeedingRebuild.set(std::move(rebuild));
  }
  if (!pskEnabled.get() || pskPassphrase.get().empty()) return;
  if (!trust.localLeafFingerprint || !captured) {
    debugLog("AUTH: cannot bind challenge from " + key +
             " \u2014 missing leaf fingerprint (#142). Dropping.");
    return;
  }
  auto connection = lookup(net.connections, key);
  if (!connection) return;

  // Every answer costs a full key derivation on this thread, so a peer gets one per
  // connection; a peer that sends more is stalling us, not authenticating.
  std::erase_if(trust.answeredChallenges, [this](const auto& answered) {
    auto alive = answered.first.lock();
    return !alive || !keyOfConnection(alive);
  });
  auto [entry, first] = trust.answeredChallenges.try_emplace(*connection, false);
  if (!first) {
    // Once per connection: a flood must not turn into a flood of log lines.
    if (!entry->second)
      debugLog("AUTH: ignoring another AUTH_CHALLENGE from " + key +
               " \u2014 one per connection is answered.");
    entry->second = true;
    return;
  }

  auto proof = PskAuth::response(pskPassphrase.get(), challenge.saltHex, challenge.nonceHex,
                                 *trust.localLeafFingerprint, *captured);
  if (!proof) {
    debugLog("AUTH: could not compute the answer to the challenge from " + key +
             " \u2014 disconnecting.");
    cancelConnection(*connection);
    cleanupConnection(key);
    return;
  }
  sendDirect(key, Wire::AuthResponse{*proof}.build());
}

void ShareManager::handleAuthResponse(const std::string& key, const Wire::AuthResponse& response) {
  auto pending = trust.pendingChallenges.find(key);
  if (pending == trust.pendingChallenges.end()) return;
  const PskAuth::Challenge challenge = pending->second;
  trust.pendingChallenges.erase(pending);

  auto drop = [this, &key] {
    if (auto connection = lookup(net.connections, key)) cancelConnection(*connection);
    cleanupConnection(key);
  };

  const auto captured = lookup(trust.capturedFingerprints, key);
  if (!trust.localLeafFingerprint || !captured) {
    debugLog("AUTH: cannot verify response from " + key +
             " \u2014 missing leaf fingerprint (#142). Dropping.");
    drop();
    return;
  }
  // Without a passphrase there is nothing to prove: a proof made with an empty one would
  // let anyone in, while our own peers never answer.
  if (pskPassphrase.get().empty()) {
    debugLog("AUTH: no passphrase set \u2014 cannot verify response from " + key +
             ". Disconnecting.");
    drop();
    return;
  }
  auto expected = PskAuth::response(pskPassphrase.get(), challenge.saltHex, challenge.nonceHex,
                                    *trust.localLeafFingerprint, *captured);
  if (!expected) {
    debugLog("AUTH: could not compute the expected response for " + key + " \u2014 disconnecting.");
    drop();
    return;
  }
  if (!PskAuth::verify(*expected, response.proofHex)) {
    debugLog("AUTH FAILED for " + key + " \u2014 wrong passphrase. Disconnecting.");
    drop();
    return;
  }

  trust.authenticatedPeers.insert(key);
  if (peersNeedingRebuild.get().contains(*captured)) {
    auto rebuild = peersNeedingRebuild.get();
    rebuild.erase(*captured);
    peersNeedingRebuild.set(std::move(rebuild));
  }
  if (!ConnectionKey::isProvisional(key) && !enforcePinning(key)) return;
  if (net.connections.contains(key)) sendGreeting(key);
}

}  // namespace lumivane
