#pragma once

#include <optional>
#include <string>

#include "ports/Keystore.hpp"

namespace lumivane::TlsKeychainMaintenance {

// The verdict on a stored private key; the reason texts go to the log.
struct KeyProbe {
  enum class Verdict {
    usable,
    usableLegacy,  // cannot make the signature the probe asks for, but the store says it is ours
    transient,     // the store will not let us use it right now (locked, not authorised)
    unusable,
  };
  Verdict verdict = Verdict::unusable;
  std::string reason;
  friend bool operator==(const KeyProbe&, const KeyProbe&) = default;
};

bool keyCanSign(const KeyProbe& probe);

// Decides by really signing a fixed digest (32 bytes of 0xA5) with ECDSA over SHA-256: a key
// that the store lists but cannot sign with would fail every handshake later.
KeyProbe probeSigningKey(Keystore& keystore, const Keystore::ItemRef& key);

// Deletes the certificates with `label`, the keys with `label` and the keys with `keyTag`, in
// that order; gives how many of the three deletions removed something (0 to 3).
int purgeResidue(Keystore& keystore, const std::string& label, const std::string& keyTag);

// A permanent random P-256 key made inside the store, or why there is none ("unknown" when
// the store gives no reason).
struct PermanentKey {
  std::optional<Keystore::ItemRef> key;
  std::optional<std::string> error;
};
PermanentKey createPermanentP256(Keystore& keystore, const std::string& label,
                                 const std::string& tag);

}  // namespace lumivane::TlsKeychainMaintenance
