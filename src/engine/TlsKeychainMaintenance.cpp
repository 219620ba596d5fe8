/*
 * Helpers for the keystore items of the TLS identity: a probe that judges a stored key by really
 * signing with it, a purge of leftovers by label and tag, and creation of a P-256 key inside the
 * store. Each works only through the Keystore port it is given and keeps no state between calls.
 */
#include "engine/TlsKeychainMaintenance.hpp"

namespace lumivane::TlsKeychainMaintenance {

bool keyCanSign(const KeyProbe& probe) {
  switch (probe.verdict) {
    case KeyProbe::Verdict::usable:
    case KeyProbe::Verdict::usableLegacy:
      return true;
    case KeyProbe::Verdict::transient:
    case KeyProbe::Verdict::unusable:
      return false;
  }
  return false;
}

KeyProbe probeSigningKey(Keystore& keystore, const Keystore::ItemRef& key) {
  using V = KeyProbe::Verdict;
  // A key whose class is unknown is not rejected here. Only a known class other than "private" is.
  if (auto keyClass = keystore.keyClass(key); keyClass && *keyClass != "private")
    return {V::unusable, "not a private key (class " + *keyClass + ")"};
  // A non-EC key is accepted without any signing attempt.
  if (!keystore.keySupportsEcdsaSha256(key))
    return {V::usableLegacy, "ECDSA-SHA256 signing unsupported (non-EC key)"};

  const Bytes digest(32, 0xA5);
  auto signature = keystore.signSha256Digest(key, digest);
  if (signature.bytes) return {V::usable, {}};
  // No signature and no error at all is treated as unusable.
  if (!signature.error) return {V::unusable, "unknown"};
  // Lock, authorisation, cancel and not-available statuses may clear later, so they count as
  // transient. Every other status makes the key unusable.
  switch (signature.error->status) {
    case KeystoreStatus::authFailed:
    case KeystoreStatus::interactionNotAllowed:
    case KeystoreStatus::userCanceled:
    case KeystoreStatus::notAvailable:
      return {V::transient, signature.error->description};
    default:
      return {V::unusable, signature.error->description};
  }
}

int purgeResidue(Keystore& keystore, const std::string& label, const std::string& keyTag) {
  // Each deletion runs and is counted on its own, so one failure does not stop the rest. For
  // example: certificates deleted, no keys under the label (notFound), keys deleted by tag gives
  // 2.
  int removed = 0;
  if (keystore.deleteCertificates(label) == KeystoreStatus::success) ++removed;
  if (keystore.deleteKeysWithLabel(label) == KeystoreStatus::success) ++removed;
  if (keystore.deleteKeysWithTag(keyTag) == KeystoreStatus::success) ++removed;
  return removed;
}

PermanentKey createPermanentP256(Keystore& keystore, const std::string& label,
                                 const std::string& tag) {
  auto generated = keystore.generatePermanentP256(label, tag);
  if (generated.key) return {generated.key, std::nullopt};
  // An error without a description source falls back to "unknown".
  return {std::nullopt, generated.error ? generated.error->description : "unknown"};
}

}  // namespace lumivane::TlsKeychainMaintenance
