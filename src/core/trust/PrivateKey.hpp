#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "core/common/Bytes.hpp"

namespace lumivane {

// A private key held by OpenSSL. Copies share one key, which never changes once made; an
// empty PrivateKey holds none.
class PrivateKey {
 public:
  PrivateKey() = default;

  // A fresh random key on the P-256 curve; empty if OpenSSL cannot make one.
  static PrivateKey generateP256();
  // Any private key PEM OpenSSL reads (PKCS#8 or a traditional form); empty when there is none.
  static PrivateKey fromPem(std::string_view pem);
  // Takes over one reference to `key`.
  static PrivateKey adopt(EVP_PKEY* key);

  explicit operator bool() const { return key_ != nullptr; }
  // Borrowed, for OpenSSL calls; null when empty.
  EVP_PKEY* get() const { return key_.get(); }

  // PKCS#8 "PRIVATE KEY" PEM; empty text when there is no key.
  std::string pkcs8Pem() const;
  // The same PKCS#8 structure in DER, as the transport takes it; empty when there is no key.
  Bytes pkcs8Der() const;
  // The public half as a SubjectPublicKeyInfo in DER; empty when there is no key.
  Bytes publicKeyDer() const;
  bool isEllipticCurve() const;
  bool isP256() const;

  // An ECDSA signature over a SHA-256 digest the caller computed, in X9.62 (DER) form.
  struct Signature {
    std::optional<Bytes> bytes;
    std::string error;  // why signing failed, when bytes is absent
  };
  Signature signSha256Digest(const Bytes& digest) const;

  // True when this key is the private half of the certificate's public key.
  bool matchesCertificate(const Bytes& certificateDer) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace lumivane
