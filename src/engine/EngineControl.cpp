#include "engine/EngineControl.hpp"

#include <algorithm>

namespace lumivane {

namespace P = ControlProtocol;

P::Status EngineControl::status() {
  P::Status s;
  s.sharing = engine_.view().lifecycle.isRunning.get();
  s.connectionStatus = engine_.view().lifecycle.connectionStatus.get();
  s.deviceId = engine_.deviceId();
  s.hostName = engine_.localHostname();
  s.fingerprint = engine_.localFingerprint();
  s.passphraseEnabled = engine_.view().passphrase.pskEnabled.get();
  s.unprotected = engine_.isUnprotected();
  if (const auto& passphrase = engine_.view().passphrase.pskPassphrase.get(); !passphrase.empty())
    s.passphraseStrength = PassphraseStrength::estimate(passphrase);
  s.connectionCount = engine_.connectionKeys().size();
  s.pendingCount = engine_.view().trust.pendingConfirmations.get().size();
  return s;
}

std::vector<P::Peer> EngineControl::peers() {
  std::vector<P::Peer> out;
  for (const auto& key : engine_.connectionKeys()) {
    P::Peer peer{key, {}, P::PeerTrust::notTrusted};
    peer.name = engine_.peerHostname(key).value_or("");
    if (engine_.isPeerConfirmed(key))
      peer.trust = P::PeerTrust::trusted;
    else if (engine_.isAwaitingConfirmation(key))
      peer.trust = P::PeerTrust::awaitingTrust;
    out.push_back(std::move(peer));
  }
  return out;
}

std::vector<PeerConfirmation> EngineControl::pending() {
  return engine_.view().trust.pendingConfirmations.get();
}

P::Outcome EngineControl::decide(const std::string& id, bool approve,
                                 const std::string& fingerprintPrefix) {
  const auto& queue = engine_.view().trust.pendingConfirmations.get();
  auto request = std::find_if(queue.begin(), queue.end(),
                              [&](const PeerConfirmation& c) { return c.id == id; });
  if (request == queue.end()) return {P::Decision::unknownId, {}};
  const std::string fingerprint = request->fingerprint;
  // Between `ctl pending` and this, the device may have left and another taken its id: only
  // the certificate the user compared may be pinned.
  if (approve && (fingerprintPrefix.size() < P::minFingerprintPrefix ||
                  !fingerprint.starts_with(fingerprintPrefix)))
    return {P::Decision::fingerprintMismatch, fingerprint};
  engine_.resolvePeerConfirmation(id, approve);
  if (approve && !engine_.isPeerConfirmed(id)) return {P::Decision::notPinned, fingerprint};
  return {P::Decision::done, fingerprint};
}

P::Outcome EngineControl::trust(const std::string& id, const std::string& fingerprintPrefix) {
  return decide(id, true, fingerprintPrefix);
}

P::Outcome EngineControl::reject(const std::string& id) {
  return decide(id, false, {});
}

std::size_t EngineControl::resetPins() {
  const std::size_t forgotten = engine_.pinnedPeerCount();
  engine_.resetTrustedPeers();
  return forgotten;
}

}  // namespace lumivane
