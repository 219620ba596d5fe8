#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.hpp"
#include "core/trust/PrivateKey.hpp"
#include "ports/PasswordStore.hpp"

namespace lumivane {

struct KeystoreError {
  KeystoreStatus status = KeystoreStatus::other;
  std::string description;
};

// The secure per-user store of the TLS identity and, where no other secret store is at hand,
// the passphrase. Items carry a label; keys also an application tag; passwords are found by
// (service, account). A certificate and the key that matches its public key make an identity,
// and several identities may share a label. Item references stay valid until the item is
// deleted.
class Keystore : public PasswordStore {
 public:
  using ItemRef = std::string;

  // --- Identities.
  struct IdentityList {
    KeystoreStatus status = KeystoreStatus::notFound;  // notFound when nothing has the label
    std::vector<ItemRef> identities;
  };
  virtual IdentityList copyIdentities(const std::string& label) = 0;

  struct CertificateRead {
    KeystoreStatus status = KeystoreStatus::notFound;
    Bytes der;
  };
  virtual CertificateRead identityCertificate(const ItemRef& identity) = 0;

  struct KeyRead {
    KeystoreStatus status = KeystoreStatus::notFound;  // notFound: the certificate has no key
    ItemRef key;
  };
  virtual KeyRead identityPrivateKey(const ItemRef& identity) = 0;

  // --- Keys.
  // The key-class attribute as the store records it ("private"), absent when it keeps none.
  virtual std::optional<std::string> keyClass(const ItemRef& key) = 0;
  // Whether the key can make ECDSA signatures over a SHA-256 digest in X9.62 form.
  virtual bool keySupportsEcdsaSha256(const ItemRef& key) = 0;

  struct Signature {
    std::optional<Bytes> bytes;
    std::optional<KeystoreError> error;  // absent when the store gave no reason
  };
  virtual Signature signSha256Digest(const ItemRef& key, const Bytes& digest) = 0;

  // The key's material, for presenting it in a TLS handshake.
  struct KeyExport {
    KeystoreStatus status = KeystoreStatus::notFound;
    PrivateKey key;
  };
  virtual KeyExport exportKey(const ItemRef& key) = 0;

  // duplicateItem when the store already holds this key.
  virtual KeystoreStatus addKey(const PrivateKey& key, const std::string& label,
                                const std::string& applicationTag) = 0;
  // A new random P-256 key made and kept inside the store.
  struct KeyGeneration {
    std::optional<ItemRef> key;
    std::optional<KeystoreError> error;
  };
  virtual KeyGeneration generatePermanentP256(const std::string& label,
                                              const std::string& applicationTag) = 0;
  // Each deletes every matching item: success when at least one went, notFound when none
  // matched.
  virtual KeystoreStatus deleteKeysWithLabel(const std::string& label) = 0;
  virtual KeystoreStatus deleteKeysWithTag(const std::string& applicationTag) = 0;

  // --- Certificates.
  // duplicateItem when the store already holds this certificate.
  virtual KeystoreStatus addCertificate(const Bytes& der, const std::string& label) = 0;
  virtual KeystoreStatus deleteCertificates(const std::string& label) = 0;
};

}  // namespace lumivane
