/*
 * Finds, chooses, creates and checks this instance's TLS identity through the Keystore port, and
 * records the chosen fingerprint in settings. loadStoredIdentity reads every identity under
 * identityLabel and keeps only those with a readable certificate, a key that passes a signing
 * probe and key material that can be exported. It picks one of them with the last-used fingerprint
 * and writes that choice back. createAndStoreIdentity purges old items, generates a P-256 key and
 * a self-signed certificate, stores both, and then calls loadStoredIdentity, so that the result is
 * what the store returns. If storing fails, it falls back to a key made inside the store and,
 * after that, to an identity held only in memory.
 */
#include "engine/TLSIdentity.hpp"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <map>
#include <vector>

#include "core/common/Text.hpp"
#include "core/trust/Fingerprint.hpp"
#include "core/trust/OpenSsl.hpp"
#include "core/trust/TlsIdentitySelection.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/TlsKeychainMaintenance.hpp"

namespace lumivane {

namespace {

namespace M = TlsKeychainMaintenance;

bool isCertificate(const Bytes& der) {
  if (der.empty()) return false;
  const unsigned char* p = der.data();
  // d2i_X509 moves p past the bytes it consumed.
  OpenSsl::Ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) OpenSsl::takeError();
  // Requiring p to reach the end rejects DER with trailing bytes. For example, a 500-byte
  // certificate followed by 2 extra bytes fails even though it parses.
  return cert && p == der.data() + der.size();
}

// The outline of a certificate: one SEQUENCE spanning the bytes, which opens with the
// to-be-signed SEQUENCE. Enough for a certificate the TLS stack has already parsed and checked;
// a full parse costs about a millisecond under OpenSSL 3, for every connection at once.
bool hasCertificateOutline(const Bytes& der) {
  if (der.empty()) return false;
  const unsigned char* p = der.data();
  long length = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object sets the 0x80 bit on error, and returns other bits for indefinite lengths.
  // Only exactly V_ASN1_CONSTRUCTED passes.
  const int outer = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.size()));
  // The outer length must end exactly at the buffer end. For example, with 300 bytes and a 4-byte
  // header, p is at offset 4 and length is 296, so p+length is the end.
  if ((outer & 0x80) != 0 || outer != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE ||
      cls != V_ASN1_UNIVERSAL || p + length != der.data() + der.size() || length == 0)
    return false;
  long innerLength = 0;
  // Only the header of the inner SEQUENCE is checked, bounded by the outer length. Its contents
  // are not read.
  const int inner = ASN1_get_object(&p, &innerLength, &tag, &cls, length);
  return (inner & 0x80) == 0 && inner == V_ASN1_CONSTRUCTED && tag == V_ASN1_SEQUENCE &&
         cls == V_ASN1_UNIVERSAL;
}

std::string first8(std::string_view text) {
  return std::string(Text::prefix(text, 8));
}

std::string number(KeystoreStatus status) {
  return std::to_string(statusNumber(status));
}

// A duplicate counts as stored, because the item is then in the keystore either way.
bool storedOrAlreadyThere(KeystoreStatus status) {
  return status == KeystoreStatus::success || status == KeystoreStatus::duplicateItem;
}

}  // namespace

TLSIdentity::TLSIdentity(Keystore& keystore, SettingsStore& settings, Random& random, Clock clock,
                         Log log)
    : keystore_(keystore),
      settings_(settings),
      random_(random),
      clock_(std::move(clock)),
      log_(std::move(log)) {}

StoredIdentityLoad TLSIdentity::loadStoredIdentity() const {
  using Outcome = StoredIdentityLoad::Outcome;
  const std::string label = identityLabel;

  auto found = keystore_.copyIdentities(label);
  // Only a plain notFound counts as "nothing stored", the one outcome that lets the caller make a
  // new identity. Any other error, or a success with no items, is notAccessible.
  if (found.status == KeystoreStatus::notFound) return {Outcome::nothingStored, {}, {}};
  if (found.status != KeystoreStatus::success || found.identities.empty())
    return {Outcome::notAccessible, {}, "keystore copyIdentities status " + number(found.status)};

  bool inaccessibleSeen = false;
  // Keyed by fingerprint, so two items carrying the same certificate collapse into one candidate
  // (the later one wins). The map also yields the fingerprints in sorted order.
  std::map<std::string, Identity> candidates;
  for (const auto& ref : found.identities) {
    auto certificate = keystore_.identityCertificate(ref);
    // An unreadable certificate is skipped without setting inaccessibleSeen, so it never blocks
    // regeneration.
    if (certificate.status != KeystoreStatus::success || certificate.der.empty()) continue;
    const std::string fingerprint = Fingerprint::ofCertificate(certificate.der);
    const std::string f8 = first8(fingerprint);

    auto key = keystore_.identityPrivateKey(ref);
    if (key.status == KeystoreStatus::notFound) {
      log_("TLS: skipping stored identity " + f8 + "… — no private key (#178).");
      continue;
    }
    auto notAccessibleNow = [&](KeystoreStatus status) {
      log_("TLS: stored identity " + f8 + "… key not accessible right now (status " +
           number(status) + ") (#178).");
      // Any key that is merely unavailable now marks the whole load as notAccessible rather than
      // nothingStored.
      inaccessibleSeen = true;
    };
    if (key.status != KeystoreStatus::success) {
      notAccessibleNow(key.status);
      continue;
    }

    auto probe = M::probeSigningKey(keystore_, key.key);
    // usable and usableLegacy go on to export. transient marks the load inaccessible. unusable is
    // dropped and does not hold off regeneration.
    switch (probe.verdict) {
      case M::KeyProbe::Verdict::usable:
        break;
      case M::KeyProbe::Verdict::usableLegacy:
        log_("TLS: stored identity " + f8 + "… has a legacy (non-EC) key — usable (#178).");
        break;
      case M::KeyProbe::Verdict::transient:
        log_("TLS: stored identity " + f8 + "… key not currently authorized: " + probe.reason +
             " (#178).");
        inaccessibleSeen = true;
        continue;
      case M::KeyProbe::Verdict::unusable:
        log_("TLS: skipping stored identity " + f8 + "… — key cannot sign: " + probe.reason +
             " (#178).");
        continue;
    }

    // The handshake needs the key itself, not just the store's word that it signs.
    auto material = keystore_.exportKey(key.key);
    if (material.status != KeystoreStatus::success || !material.key) {
      // A success that carries no key material is logged as `other`, so the message never claims
      // success.
      notAccessibleNow(material.status == KeystoreStatus::success ? KeystoreStatus::other
                                                                  : material.status);
      continue;
    }
    candidates[fingerprint] = Identity{certificate.der, material.key};
  }

  if (!candidates.empty()) {
    const auto lastUsed = settings_.text(SettingsKeys::tlsIdentityFingerprint);
    std::vector<std::string> fingerprints;
    for (const auto& [fingerprint, identity] : candidates)
      fingerprints.push_back(fingerprint);
    const auto chosen = TlsIdentitySelection::pick(fingerprints, lastUsed);
    // Reached only if pick returns nothing for a non-empty list.
    if (!chosen) return {Outcome::notAccessible, {}, "selection failed unexpectedly"};
    if (candidates.size() >= 2)
      log_("TLS: WARNING " + std::to_string(candidates.size()) + " identities share label " +
           label + " — deterministically selected " + first8(*chosen) +
           "… (lastUsed=" + (lastUsed ? first8(*lastUsed) : "none") +
           "). Stale duplicates should be deleted from the keystore (#168).");
    // Writes the choice back, so the next load passes it to pick as lastUsed.
    settings_.set(SettingsKeys::tlsIdentityFingerprint, *chosen);
    return {Outcome::chosen, candidates.at(*chosen), {}};
  }
  // Precedence: any usable candidate wins, then inaccessibility, then regeneration. For example,
  // three items where one key is locked and two lack keys give notAccessible.
  if (inaccessibleSeen)
    return {Outcome::notAccessible,
            {},
            "stored keys present but not currently usable (locked keystore / pending "
            "authorization)"};
  // Every item was missing a key, unusable or unreadable, so nothing here can be pinned.
  // nothingStored lets the caller create a fresh identity.
  log_("TLS: " + std::to_string(found.identities.size()) + " stored identities under " + label +
       ", NONE usable — regenerating (#178).");
  return {Outcome::nothingStored, {}, {}};
}

std::optional<Identity> TLSIdentity::createAndStoreIdentity(const std::string& commonName) const {
  const std::string label = identityLabel;
  const std::string tag = keychainTag;

  // Without the purge, leftovers under the same label would be read back as extra candidates by
  // the loadStoredIdentity call below.
  if (M::purgeResidue(keystore_, label, tag) > 0)
    log_("TLS: purged stale keystore residue under " + label +
         " before storing a fresh identity (#178).");

  PrivateKey key = PrivateKey::generateP256();
  // A failed key generation is turned into a failed Build, so both failures take the same path.
  auto built = key ? makeSelfSignedDER(commonName, key)
                   : SelfSignedCertificate::Build{std::nullopt, "P-256 key generation failed"};
  if (!built.der) {
    log_("TLS: FAILED to build self-signed certificate: " + built.error);
    return std::nullopt;
  }
  if (!isCertificate(*built.der)) {
    log_("TLS: FAILED d2i_X509 (bad DER?).");
    return std::nullopt;
  }
  Bytes certificate = std::move(*built.der);

  bool certificateToStore = true;
  // If the key cannot be added, a key generated inside the store is exported instead, and the
  // certificate is rebuilt for it so the two still match.
  if (auto added = keystore_.addKey(key, label, tag); !storedOrAlreadyThere(added)) {
    log_("TLS: keystore addKey failed: " + number(added) +
         " — trying direct in-keystore key generation (#178).");
    std::optional<std::string> failure;
    auto permanent = M::createPermanentP256(keystore_, label, tag);
    if (!permanent.key) {
      failure = permanent.error.value_or("unknown");
    } else {
      auto exported = keystore_.exportKey(*permanent.key);
      // The exported key must be P-256 before a certificate is built for it.
      const bool usable = exported.status == KeystoreStatus::success && exported.key.isP256();
      auto rebuilt =
          usable ? makeSelfSignedDER(commonName, exported.key) : SelfSignedCertificate::Build{};
      if (rebuilt.der && isCertificate(*rebuilt.der)) {
        key = exported.key;
        certificate = std::move(*rebuilt.der);
        log_("TLS: key created directly in the keystore (#178 fallback path).");
      } else {
        failure = "export/cert-rebuild failed";
      }
    }
    if (failure) {
      log_("TLS: WARNING direct in-keystore key generation also failed: " + *failure + " (#178).");
      // With no matching key stored, the certificate is not stored either.
      certificateToStore = false;
    }
  }
  if (certificateToStore) {
    if (auto added = keystore_.addCertificate(certificate, label); !storedOrAlreadyThere(added))
      log_("TLS: WARNING keystore addCertificate failed: " + number(added) + ".");
  }

  // Reloading returns the pairing the store actually holds, and records its fingerprint in
  // settings. If the purge left other items, one of those may be chosen instead.
  auto stored = loadStoredIdentity();
  if (stored.outcome == StoredIdentityLoad::Outcome::chosen && stored.identity) {
    const auto fingerprint = leafFingerprint(*stored.identity);
    log_("TLS: generated + stored new identity (CN=" + commonName + "); presenting " +
         (fingerprint ? first8(*fingerprint) : "?") + "….");
    return stored.identity;
  }

  log_(
      "TLS: Keystore identity pairing FAILED — using an ephemeral in-memory identity for this "
      "launch only.");
  // Builds a new certificate, with a new serial, for whichever key survived above. Nothing of it
  // is stored.
  auto transient = makeSelfSignedDER(commonName, key);
  if (!transient.der || !isCertificate(*transient.der)) {
    log_("TLS: transient identity construction failed — TLS unavailable this launch (#178).");
    return std::nullopt;
  }
  return makeTransientIdentity(*transient.der, key);
}

std::optional<Identity> TLSIdentity::makeTransientIdentity(const Bytes& certificateDer,
                                                           const PrivateKey& key) const {
  // Held in memory only: nothing of it reaches the keystore, so nothing is left behind there.
  if (!key.matchesCertificate(certificateDer)) {
    log_(
        "TLS: transient identity creation also failed — TLS server will be unable to present a "
        "cert.");
    return std::nullopt;
  }
  return Identity{certificateDer, key};
}

SelfSignedCertificate::Build TLSIdentity::makeSelfSignedDER(std::string_view commonName,
                                                            const PrivateKey& key) const {
  // The serial comes from random_.fill. If that fails, the Build carries an error and no DER.
  const auto serial = SelfSignedCertificate::randomSerial(
      [this](std::span<std::uint8_t> out) { return random_.fill(out); });
  if (!serial) return {std::nullopt, "the random source failed"};
  // clock_() supplies the start of validity in seconds since 1970.
  return SelfSignedCertificate::make(commonName, key, clock_(), *serial);
}

std::optional<std::string> TLSIdentity::leafFingerprint(const Identity& identity) {
  if (!isCertificate(identity.certificateDer)) return std::nullopt;
  auto fingerprint = Fingerprint::ofCertificate(identity.certificateDer);
  // An empty fingerprint is reported as none, the same as an unreadable certificate.
  if (fingerprint.empty()) return std::nullopt;
  return fingerprint;
}

std::optional<std::string> TLSIdentity::leafFingerprint(const Connection& connection) {
  const auto der = connection.peerLeafCertificateDer();
  // A missing certificate, or bytes without the outline, give none before any fingerprint is
  // computed.
  if (!der || !hasCertificateOutline(*der)) return std::nullopt;
  auto fingerprint = Fingerprint::ofCertificate(*der);
  if (fingerprint.empty()) return std::nullopt;
  return fingerprint;
}

TlsCredentials TLSIdentity::makeTLSOptions(const std::optional<Identity>& identity) {
  TlsCredentials credentials;
  // Without an identity or a key, both fields stay empty.
  if (!identity || !identity->key) return credentials;
  credentials.privateKeyDer = identity->key.pkcs8Der();
  // The certificate is set only when the key exported to PKCS#8, so a certificate is never handed
  // out without its key.
  if (!credentials.privateKeyDer.empty()) credentials.certificateDer = identity->certificateDer;
  return credentials;
}

}  // namespace lumivane
