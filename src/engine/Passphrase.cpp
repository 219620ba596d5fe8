/*
 * Manages the shared passphrase and the challenge-response that proves both ends know it. The
 * passphrase is loaded from and saved to the password store on a background worker. A change to
 * it, or to the enabled switch, leads to one debounced reconnect. Each connection answers the
 * peer's challenge at most once, deriving the answer off the loop. A response to our own challenge
 * is checked with a key derived in the background, and until that key is ready, the response and
 * the peer's other messages are held. A verified response authenticates the connection, then the
 * peer is greeted and the held messages are replayed.
 */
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

// True when authentication is off, and also when it is on but the passphrase is empty.
bool ShareManager::isUnprotected() const {
  return !passphrase_.published.pskEnabled.get() ||
         passphrase_.published.pskPassphrase.get().empty();
}

// The legacy settings value is read on the loop and handed to the worker, which works only with
// the password store. The reply does nothing once alive_ has expired.
void ShareManager::loadPassphrase() {
  // The desktop's keyring may block (or ask the user to unlock it): read it off the loop.
  runInBackground(
      ports_.keyringWorker,
      [&store = ports_.passwords, legacy = ports_.settings.text(PskStore::legacySettingsKey)] {
        return PskStore::loadFrom(legacy, store);
      },
      [this, alive = std::weak_ptr<int>(alive_)](PskStore::Loaded loaded) {
        if (!alive.lock()) return;
        passphrase_.loaded = true;
        if (loaded.removeLegacyKey) ports_.settings.remove(PskStore::legacySettingsKey);
        if (loaded.migrationFailure)
          debugLog(
              "PSK: could not move the passphrase out of the settings into the password store "
              "(status " +
              std::to_string(statusNumber(*loaded.migrationFailure)) +
              "); it stays there until the next start.");
        // A passphrase set while the load was running wins: the loaded value is discarded rather
        // than written over it.
        if (!passphrase_.setBeforeLoad) {
          passphrase_.storedPassphrase = loaded.passphrase;
          passphrase_.published.pskPassphrase.set(loaded.passphrase);
        }
        // A first start may have waited to learn whether a passphrase is in force.
        if (passphrase_.startAwaitsSecurityChoice && !passphrase_.securityPromptOpen)
          resumeStartAfterSecurityChoice();
      });
}

void ShareManager::armPassphraseObservers() {
  // previous starts at the value held when the observer is armed. The setting is saved on every
  // notification. A reconnect follows only a real change while sharing runs.
  passphrase_.published.pskEnabled.setChangeObserver(
      [this, previous = passphrase_.published.pskEnabled.get()]() mutable {
        const bool now = passphrase_.published.pskEnabled.get();
        ports_.settings.set(SettingsKeys::pskEnabled, now);
        const bool changed = now != previous;
        previous = now;
        if (changed && lifecycle_.published.isRunning.get()) schedulePskReconnect();
      });
  passphrase_.published.pskPassphrase.setChangeObserver([this] {
    const std::string& now = passphrase_.published.pskPassphrase.get();
    // A value equal to storedPassphrase means the change came from the load, which sets
    // storedPassphrase before publishing. Such a change is neither saved back nor followed by a
    // reconnect.
    if (now == passphrase_.storedPassphrase) return;
    passphrase_.storedPassphrase = now;
    // Tells the still-running load that this value must not be overwritten.
    if (!passphrase_.loaded) passphrase_.setBeforeLoad = true;
    runInBackground(
        ports_.keyringWorker,
        [&store = ports_.passwords, now] { return PskStore::save(store, now); },
        [this, alive = std::weak_ptr<int>(alive_)](KeystoreStatus saved) {
          if (!alive.lock() || saved == KeystoreStatus::success) return;
          debugLog("PSK: could not save the passphrase in the password store (status " +
                   std::to_string(statusNumber(saved)) + "); it is used until Lumivane quits.");
        });
    if (lifecycle_.published.isRunning.get() && passphrase_.published.pskEnabled.get())
      schedulePskReconnect();
  });
}

// Each call cancels the pending timer and starts a new one. Changes closer together than
// kPskReconnectDebounce (one second) therefore end in a single reconnect, one second after the
// last change.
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
  // The fingerprint captured from this connection binds the answer to this pair of ends. A
  // challenge that parsed shows the peer is current, so it leaves the rebuild list even when
  // authentication is off.
  const auto captured = connections_.capturedFingerprint(key);
  // The peer speaks the current protocol after all.
  if (captured && trust_.published.peersNeedingRebuild.get().contains(*captured)) {
    auto rebuild = trust_.published.peersNeedingRebuild.get();
    rebuild.erase(*captured);
    trust_.published.peersNeedingRebuild.set(std::move(rebuild));
  }
  // With no passphrase in force, the challenge is not answered.
  if (!passphrase_.published.pskEnabled.get() || passphrase_.published.pskPassphrase.get().empty())
    return;
  if (!identity_.localLeafFingerprint || !captured) {
    debugLog("AUTH: cannot bind challenge from " + key +
             " \u2014 missing leaf fingerprint (#142). Dropping.");
    return;
  }
  auto* record = connections_.find(key);
  if (!record) return;

  // Every answer costs a full key derivation, so a peer gets one per connection; a peer that
  // sends more is loading us, not authenticating.
  if (record->answeredChallenge) {
    // Once per connection: a flood must not turn into a flood of log lines.
    if (!record->extraChallengeLogged)
      debugLog("AUTH: ignoring another AUTH_CHALLENGE from " + key +
               " \u2014 one per connection is answered.");
    record->extraChallengeLogged = true;
    return;
  }
  // Both flags are set before the work starts. answeredChallenge refuses any later challenge.
  // answering makes a verification that finishes first defer its greeting until this answer has
  // been sent.
  record->answeredChallenge = true;
  record->answering = true;

  // The derivation runs off the loop; the answer goes out on the connection that asked, if it
  // is still in the table by then.
  std::weak_ptr<Connection> asked = record->connection;
  // The inputs are copied into the worker, so a passphrase change meanwhile does not affect this
  // answer. The reply finds the connection again by identity, since it may have been renamed or
  // removed. A failed computation disconnects the peer.
  runInBackground(
      ports_.worker,
      [passphrase = passphrase_.published.pskPassphrase.get(), challenge,
       local = *identity_.localLeafFingerprint, peer = *captured] {
        return PskAuth::response(passphrase, challenge.saltHex, challenge.nonceHex, local, peer);
      },
      [this, alive = std::weak_ptr<int>(alive_), asked](std::optional<std::string> proof) {
        if (!alive.lock()) return;
        const auto connection = asked.lock();
        const auto current = connection ? keyOfConnection(connection) : std::nullopt;
        if (!current) return;
        if (!proof) {
          debugLog("AUTH: could not compute the answer to the challenge from " + *current +
                   " \u2014 disconnecting.");
          cancelConnection(connection);
          cleanupConnection(*current);
          return;
        }
        sendDirect(*current, Wire::AuthResponse{*proof}.build());
        auto* record = connections_.find(*current);
        record->answering = false;
        // If our own verification finished while this answer was being computed, the greeting it
        // deferred goes out now, after the answer.
        if (std::exchange(record->greetAfterAnswer, false)) sendGreeting(*current);
      });
}

// Starts the background key derivation for this connection's outstanding challenge, once per
// challenge. challengeKeyState moves from none to deriving, then to ready or failed.
void ShareManager::deriveChallengeKey(const std::string& key) {
  auto* record = connections_.find(key);
  if (!record || !record->pendingChallenge) return;
  using State = ConnectionRecord::ChallengeKey;
  if (record->challengeKeyState != State::none) return;
  record->challengeKeyState = State::deriving;
  // With no passphrase set the answer is refused without any key; nothing to derive.
  const std::string& passphrase = passphrase_.published.pskPassphrase.get();
  // An empty passphrase fails at once, before this returns. handleAuthResponse checks for that
  // right after its call.
  if (passphrase.empty()) {
    record->challengeKeyState = State::failed;
    return;
  }
  std::weak_ptr<Connection> asked = record->connection;
  const PskAuth::Challenge challenge = *record->pendingChallenge;
  runInBackground(
      ports_.worker,
      [passphrase, salt = challenge.saltHex] { return PskAuth::deriveKey(passphrase, salt); },
      [this, alive = std::weak_ptr<int>(alive_), asked, challenge](std::optional<Bytes> derived) {
        if (!alive.lock()) return;
        const auto connection = asked.lock();
        const auto current = connection ? keyOfConnection(connection) : std::nullopt;
        if (!current) return;
        auto* record = connections_.find(*current);
        // Answered meanwhile without it, or a new challenge replaced this one.
        if (!record->pendingChallenge || *record->pendingChallenge != challenge) return;
        record->challengeKeyState = derived ? State::ready : State::failed;
        if (derived) record->challengeKey = std::move(*derived);
        // A response that arrived during the derivation is verified now, with the new key.
        if (auto proof = std::exchange(record->heldResponse, std::nullopt))
          verifyAuthResponse(*current, *proof);
      });
}

// While the key is not ready, the first response is held and the derivation is started. If the
// derivation failed at once because the passphrase is empty, the held response is verified
// immediately, so the peer is refused rather than left waiting. Once the key is ready or has
// failed, a response is verified directly.
void ShareManager::handleAuthResponse(const std::string& key, const Wire::AuthResponse& response) {
  auto* record = connections_.find(key);
  if (!record || !record->pendingChallenge) return;
  using State = ConnectionRecord::ChallengeKey;
  if (record->challengeKeyState == State::none || record->challengeKeyState == State::deriving) {
    // One answer per challenge, as when it is checked at once: later ones are ignored.
    if (!record->heldResponse) record->heldResponse = response.proofHex;
    deriveChallengeKey(key);
    if (auto* still = connections_.find(key); still && still->challengeKeyState == State::failed)
      verifyAuthResponse(key, *std::exchange(still->heldResponse, std::nullopt));
    return;
  }
  verifyAuthResponse(key, response.proofHex);
}

void ShareManager::verifyAuthResponse(const std::string& key, const std::string& proofHex) {
  auto* record = connections_.find(key);
  if (!record || !record->pendingChallenge) return;
  // The challenge and key are used up before any check, so each challenge is verified once. A
  // later response finds no pendingChallenge and is ignored.
  const PskAuth::Challenge challenge = *std::exchange(record->pendingChallenge, std::nullopt);
  const Bytes derived = std::exchange(record->challengeKey, {});
  const bool derivedOk = record->challengeKeyState == ConnectionRecord::ChallengeKey::ready;
  record->challengeKeyState = ConnectionRecord::ChallengeKey::none;

  // drop cancels the connection if it is still in the table, and cleans up under the key in either
  // case.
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
  // A key that failed to derive leaves expected empty, which disconnects the peer just like a
  // failed computation.
  auto expected = derivedOk ? PskAuth::responseWithKey(derived, challenge.nonceHex,
                                                       *identity_.localLeafFingerprint, *captured)
                            : std::nullopt;
  if (!expected) {
    debugLog("AUTH: could not compute the expected response for " + key + " \u2014 disconnecting.");
    drop();
    return;
  }
  // A proof that does not match the expected one is logged as a wrong passphrase, and the peer is
  // dropped.
  if (!PskAuth::verify(*expected, proofHex)) {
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
  // A provisional key skips pinning. When enforcePinning returns false, nothing more is done. The
  // record is looked up again because pinning may have removed it.
  if (!ConnectionKey::isProvisional(key) && !enforcePinning(key)) return;
  auto* proven = connections_.find(key);
  if (!proven) return;
  // While our own answer to the peer is still being computed, the greeting waits for it, so the
  // peer receives the answer first.
  if (proven->answering)
    proven->greetAfterAnswer = true;
  else
    sendGreeting(key);

  // What the peer sent while its answer was being checked, as if it came now.
  const auto connection = proven->connection;
  // The held messages are taken out first, so dispatching them cannot add to the list being
  // walked. Each is processed under the connection's current key. The loop stops if a handler
  // removes the connection.
  auto heard = std::exchange(proven->heardBeforeProof, {});
  proven->heardBeforeProofBytes = 0;
  for (const auto& message : heard) {
    const auto current = keyOfConnection(connection);
    if (!current) break;
    processMessage(message, *current);
  }
}

// Holds a message only while a response is waiting on its key derivation. The limits are 256
// messages, or Connection::maxReceiveLength bytes in total. Past either limit it returns false,
// and the caller drops the message.
bool ShareManager::holdUntilProofIsChecked(const std::string& key, const std::string& message) {
  auto* record = connections_.find(key);
  if (!record || !record->heldResponse) return false;
  // As much as one read can carry; a peer that sends more before its proof is checked is not
  // greeting.
  constexpr std::size_t kMaxMessages = 256;
  if (record->heardBeforeProof.size() >= kMaxMessages ||
      record->heardBeforeProofBytes + message.size() > Connection::maxReceiveLength)
    return false;
  record->heardBeforeProofBytes += message.size();
  record->heardBeforeProof.push_back(message);
  return true;
}

// Both setters go through the published values, so the observers armed above save the change and
// schedule the reconnect.
void ShareManager::setPskEnabled(bool on) {
  passphrase_.published.pskEnabled.set(on);
}

void ShareManager::setPskPassphrase(std::string passphrase) {
  passphrase_.published.pskPassphrase.set(std::move(passphrase));
}

}  // namespace lumivane
