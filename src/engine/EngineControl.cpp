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
  s.connectionCount = engine_.connectionKeys().size();
  s.pendingCount = engine_.view().trust.pendingConfirmations.get().size();
  return s;
}

std::vector<P::Peer> EngineControl::peers() {
  std::vector<P::Peer> out;
  for (const auto& key : engine_.connectionKeys()) {
    P::Peer peer{key, {}, P::PeerTrust::notTrusted};
    if (auto host = engine_.peerHostnames().find(key); host != engine_.peerHostnames().end())
      peer.name = host->second;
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

P::Decision EngineControl::decide(const std::string& id, bool approve) {
  const auto& queue = engine_.view().trust.pendingConfirmations.get();
  if (std::none_of(queue.begin(), queue.end(),
                   [&](const PeerConfirmation& c) { return c.id == id; }))
    return P::Decision::unknownId;
  engine_.resolvePeerConfirmation(id, approve);
  if (approve && !engine_.isPeerConfirmed(id)) return P::Decision::notPinned;
  return P::Decision::done;
}

P::Decision EngineControl::trust(const std::string& id) {
  return decide(id, true);
}

P::Decision EngineControl::reject(const std::string& id) {
  return decide(id, false);
}

std::size_t EngineControl::resetPins() {
  const std::size_t forgotten = engine_.pinnedPeerCount();
  engine_.resetTrustedPeers();
  return forgotten;
}

}  // namespace lumivane
