/*
 * Sets up this copy's TLS identity at sharing start and records it, with its leaf fingerprint, in
 * identity_. A stored identity is reused. One that exists but cannot be read leaves the copy
 * without an identity rather than replacing it. Only when nothing is stored is a fresh identity
 * generated and stored.
 */
#include "core/trust/Fingerprint.hpp"
#include "engine/ShareManager.hpp"
#include "engine/TLSIdentity.hpp"

namespace lumivane {

void ShareManager::setupTlsIdentity() {
  TLSIdentity tls(
      ports_.keystore, ports_.settings, ports_.random, [&loop = ports_.loop] { return loop.now(); },
      [this, alive = std::weak_ptr<int>(alive_)](const std::string& line) {
        if (alive.lock()) debugLog(line);
      });

  std::optional<Identity> identity;
  auto stored = tls.loadStoredIdentity();
  switch (stored.outcome) {
    case StoredIdentityLoad::Outcome::chosen:
      debugLog(std::string("TLS: loaded existing identity from keystore (label=") +
               TLSIdentity::identityLabel + ").");
      identity = std::move(stored.identity);
      break;
    // identity stays empty on this path, so tlsIdentityUnavailable becomes true below and the
    // early return is taken.
    case StoredIdentityLoad::Outcome::notAccessible:
      debugLog("TLS: stored identity not currently accessible (" + stored.reason +
               ") — NOT regenerating (that would break every peer's pin); failing visibly "
               "instead (#178).");
      break;
    case StoredIdentityLoad::Outcome::nothingStored:
      debugLog("TLS: no stored identity — generating a new self-signed P-256 identity.");
      // The new identity is stored under this device's id, so later runs find it through
      // loadStoredIdentity.
      identity = tls.createAndStoreIdentity(identity_.deviceId);
      break;
  }

  identity_.localIdentity = std::move(identity);
  identity_.published.tlsIdentityUnavailable.set(!identity_.localIdentity);
  // A fingerprint from an earlier run must not outlive the identity it belonged to.
  identity_.localLeafFingerprint.reset();
  if (!identity_.localIdentity) {
    debugLog(
        "TLS: WARNING no local identity available — refusing to listen, advertise, or dial "
        "(#178): mutual TLS is mandatory, so every handshake in EITHER direction would fail. Fix "
        "the keystore state (or relaunch) to rejoin.");
    return;
  }
  identity_.localLeafFingerprint = TLSIdentity::leafFingerprint(*identity_.localIdentity);
  // A fingerprint that cannot be computed leaves localLeafFingerprint empty but keeps the
  // identity, so the copy still listens and dials.
  if (!identity_.localLeafFingerprint)
    debugLog(
        "TLS: WARNING could not compute own leaf fingerprint — PSK channel binding unavailable "
        "(#142).");
}

std::string ShareManager::groupedFingerprint(const std::string& fingerprint) {
  return Fingerprint::grouped(fingerprint);
}

}  // namespace lumivane
