#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/trust/Identity.hpp"
#include "core/trust/SelfSignedCertificate.hpp"
#include "ports/Keystore.hpp"
#include "ports/Network.hpp"
#include "ports/Random.hpp"
#include "ports/SettingsStore.hpp"

namespace lumivane {

// What looking up the stored identity found.
struct StoredIdentityLoad {
  enum class Outcome {
    chosen,
    // Stored material exists but cannot be used now. Making a new identity instead would
    // break every peer's pin, so the caller must not.
    notAccessible,
    nothingStored,
  };
  Outcome outcome = Outcome::nothingStored;
  std::optional<Identity> identity;  // when chosen
  std::string reason;                // when not accessible
};

// Finds, chooses among, creates and repairs this copy's TLS identity in the keystore, so that
// the certificate (and with it the fingerprint every peer has pinned) survives restarts.
// Every step says what it did through `log`.
class TLSIdentity {
 public:
  static constexpr const char* identityLabel = "com.lumivane.tls.identity";
  static constexpr const char* keychainTag = "com.lumivane.tls.identity.key";

  using Log = std::function<void(const std::string&)>;
  using Clock = std::function<double()>;

  // `settings` keeps the fingerprint chosen last; `random` draws serial numbers; `clock`
  // gives wall-clock seconds since 1970 for the validity of new certificates.
  TLSIdentity(Keystore& keystore, SettingsStore& settings, Random& random, Clock clock, Log log);

  StoredIdentityLoad loadStoredIdentity() const;

  // Purges residue, then makes and stores a new identity, falling back to a key made inside
  // the store and at last to an identity held in memory for this run only.
  std::optional<Identity> createAndStoreIdentity(const std::string& commonName) const;

  // Pairs a certificate with a key that are not in the keystore; none when they do not belong
  // together.
  std::optional<Identity> makeTransientIdentity(const Bytes& certificateDer,
                                                const PrivateKey& key) const;

  // The certificate for `key`, valid from now, with a fresh random serial number; none when
  // the random source fails.
  SelfSignedCertificate::Build makeSelfSignedDER(std::string_view commonName,
                                                 const PrivateKey& key) const;

  // The fingerprint of the identity's certificate; none when the certificate cannot be read.
  static std::optional<std::string> leafFingerprint(const Identity& identity);
  // The fingerprint of the leaf certificate the peer presented on an established connection;
  // none when it presented nothing readable.
  static std::optional<std::string> leafFingerprint(const Connection& connection);

  // What the transport presents in both roles, for listening and dialling alike: the
  // certificate and its key in PKCS#8 DER. Empty without an identity, which the transport
  // refuses.
  static TlsCredentials makeTLSOptions(const std::optional<Identity>& identity);

 private:
  Keystore& keystore_;
  SettingsStore& settings_;
  Random& random_;
  Clock clock_;
  Log log_;
};

}  // namespace lumivane
