#include <utility>

#include "core/connection/ConnectionKey.hpp"
#include "core/trust/PskAuth.hpp"
#include "engine/PskStore.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace {

// Several setting changes within this time cause one reconnect.
constexpr double kPskReconnectDebounce = 1.0;

}  // namespace

bool ShareManager::isUnprotected() const {
  return !passphrase_.published.pskEnabled.get() ||
         passphrase_.published.pskPassphrase.get().empty();
}

void ShareManager::loadPassphrase() {
  auto loaded = PskStore::load(ports_.settings, ports_.passwords);
  passphrase_.published.pskPassphrase.set(loaded.passphrase);
  if (loaded.migrationFailure)
    debugLog(
        "PSK: could not move the passphrase out of the settings into the password store "
        "(status " +
        std::to_string(statusNumber(*loaded.migrationFailure)) +
        "); it stays there until the next start.");
}

void ShareManager::armPassphraseObservers() {
  passphrase_.published.pskEnabled.setChangeObserver(
      [this, previous = passphrase_.published.pskEnabled.get()]() mutable {
        const bool now = passphrase_.published.pskEnabled.get();
        ports_.settings.set(SettingsKeys::pskEnabled, now);
        const bool changed = now != previous;
        previous = now;
        if (changed && lifecycle_.published.isRunning.get()) schedulePskReconnect();
      });
  passphrase_.published.pskPassphrase.setChangeObserver(
      [this, previous = passphrase_.published.pskPassphrase.get()]() mutable {
        const std::string& now = passphrase_.published.pskPassphrase.get();
        if (now == previous) return;
        previous = now;
        KeystoreStatus saved = PskStore::save(ports_.passwords, now);
        if (saved != KeystoreStatus::success)
          debugLog("PSK: could not save the passphrase in the password store (status " +
                   std::to_string(statusNumber(saved)) + "); it is used until Lumivane quits.");
        if (lifecycle_.published.isRunning.get() && passphrase_.published.pskEnabled.get())
          schedulePskReconnect();
      });
}

void ShareManager::schedulePskReconnect() {
  passphrase_.pskReconnectDebounce.cancel();
  passphrase_.pskReconnectDebounce = ports_.loop.after(kPskReconnectDebounce, weakly([this] {
                                                         if (!lifecycle_.published.isRunning.get())
                                                           return;
                                                         passphrase_.pskReconnectDebounce = Timer();
                                                         reconnect();
                                                       }));
}

void ShareManager::handleAuthChallenge(const std::string& key,
                                       const Wire::AuthChallenge& challenge) {
  const auto captured = connections_.capturedFingerprint(key);
  // The peer speaks the current protocol after all.
  if (captured && trust_.published.peersNeedingRebuild.get().contains(*captured)) {
    auto rebuild = trust_.published.peersNeedingRebuild.get();
    rebuild.erase(*captured);
    trust_.published.peersNeedingRebuild.set(std::move(rebuild));
  }
  if (!passphrase_.published.pskEnabled.get() || passphrase_.published.pskPassphrase.get().empty())
    return;
  if (!identity_.localLeafFingerprint || !captured) {
    debugLog("AUTH: cannot bind challenge from " + key +
             " \u2014 missing leaf fingerprint (#142). Dropping.");
    return;
  }
  auto* record = connections_.find(key);
  if (!record) return;
  const auto connection = record->connection;

  // Every answer costs a full key derivation on this thread, so a peer gets one per
  // connection; a peer that sends more is stalling us, not authenticating.
  if (record->answeredChallenge) {
    // Once per connection: a flood must not turn into a flood of log lines.
    if (!record->extraChallengeLogged)
      debugLog("AUTH: ignoring another AUTH_CHALLENGE from " + key +
               " \u2014 one per connection is answered.");
    if (auto* still = connections_.find(key)) still->extraChallengeLogged = true;
    return;
  }
  record->answeredChallenge = true;

  auto proof = PskAuth::response(passphrase_.published.pskPassphrase.get(), challenge.saltHex,
                                 challenge.nonceHex, *identity_.localLeafFingerprint, *captured);
  if (!proof) {
    debugLog("AUTH: could not compute the answer to the challenge from " + key +
             " \u2014 disconnecting.");
    cancelConnection(connection);
    cleanupConnection(key);
    return;
  }
  sendDirect(key, Wire::AuthResponse{*proof}.build());
}

void ShareManager::handleAuthResponse(const std::string& key, const Wire::AuthResponse& response) {
  auto* record = connections_.find(key);
  if (!record || !record->pendingChallenge) return;
  const PskAuth::Challenge challenge = *std::exchange(record->pendingChallenge, std::nullopt);

  auto drop = [this, &key] {
    if (const auto* record = connections_.find(key)) cancelConnection(record->connection);
    cleanupConnection(key);
  };

  const auto captured = connections_.capturedFingerprint(key);
  if (!identity_.localLeafFingerprint || !captured) {
    debugLog("AUTH: cannot verify response from " + key +
             " \u2014 missing leaf fingerprint (#142). Dropping.");
    drop();
    return;
  }
  // Without a passphrase there is nothing to prove: a proof made with an empty one would
  // let anyone in, while our own peers never answer.
  if (passphrase_.published.pskPassphrase.get().empty()) {
    debugLog("AUTH: no passphrase set \u2014 cannot verify response from " + key +
             ". Disconnecting.");
    drop();
    return;
  }
  auto expected = PskAuth::response(passphrase_.published.pskPassphrase.get(), challenge.saltHex,
                                    challenge.nonceHex, *identity_.localLeafFingerprint, *captured);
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

  if (auto* verified = connections_.find(key)) verified->authenticated = true;
  if (trust_.published.peersNeedingRebuild.get().contains(*captured)) {
    auto rebuild = trust_.published.peersNeedingRebuild.get();
    rebuild.erase(*captured);
    trust_.published.peersNeedingRebuild.set(std::move(rebuild));
  }
  if (!ConnectionKey::isProvisional(key) && !enforcePinning(key)) return;
  if (connections_.contains(key)) sendGreeting(key);
}

void ShareManager::setPskEnabled(bool on) {
  passphrase_.published.pskEnabled.set(on);
}

void ShareManager::setPskPassphrase(std::string passphrase) {
  passphrase_.published.pskPassphrase.set(std::move(passphrase));
}

}  // namespace lumivane
