#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/Keystore.hpp"

namespace lumivane::sim {

// An in-memory keystore that can be told to fail: per item (a key that is locked, cannot be
// exported, or refuses to sign) and per call (the next calls of an operation fail with a
// given status, leaving the store untouched). Safe to call from several threads, as the engine
// does from its workers and its loop at once.
class SimKeystore final : public Keystore {
 public:
  enum class Call {
    copyIdentities,
    identityCertificate,
    identityPrivateKey,
    signSha256Digest,
    exportKey,
    addKey,
    generatePermanentP256,
    deleteKeysWithLabel,
    deleteKeysWithTag,
    addCertificate,
    deleteCertificates,
    copyPassword,
    addPassword,
    updatePassword,
    deletePassword,
  };

  struct KeyItem {
    PrivateKey key;
    std::string label;
    std::string tag;
    std::optional<std::string> keyClass = "private";
    bool supportsEcdsaSha256 = true;
    // What reading this key as an identity's key reports.
    KeystoreStatus readStatus = KeystoreStatus::success;
    KeystoreStatus exportStatus = KeystoreStatus::success;
    // Set: every signature with this key fails so.
    std::optional<KeystoreError> signFailure;
  };
  struct CertificateItem {
    Bytes der;
    std::string label;
    KeystoreStatus readStatus = KeystoreStatus::success;
  };

  // --- Failure injection and inspection. Injections of one operation apply to its coming
  // calls in the order they were made: passNext lets calls through so that a later one fails.
  void failNext(Call call, KeystoreError error, int times = 1);
  void failNext(Call call, KeystoreStatus status, int times = 1) {
    failNext(call, KeystoreError{status, "injected failure"}, times);
  }
  void passNext(Call call, int times = 1);
  int callCount(Call call) const;

  ItemRef insertKey(KeyItem item);
  ItemRef insertCertificate(CertificateItem item);
  KeyItem& keyItem(const ItemRef& ref);
  CertificateItem& certificateItem(const ItemRef& ref);
  std::vector<ItemRef> keyRefs() const;
  std::vector<ItemRef> certificateRefs() const;

  // A fresh P-256 key with its self-signed certificate under `label`, as a stored identity.
  struct StoredIdentity {
    ItemRef certificate;  // also the identity's reference
    ItemRef key;
    std::string fingerprint;
  };
  StoredIdentity insertIdentity(const std::string& label, const std::string& commonName,
                                double now);

  // --- Keystore.
  IdentityList copyIdentities(const std::string& label) override;
  CertificateRead identityCertificate(const ItemRef& identity) override;
  KeyRead identityPrivateKey(const ItemRef& identity) override;
  std::optional<std::string> keyClass(const ItemRef& key) override;
  bool keySupportsEcdsaSha256(const ItemRef& key) override;
  Signature signSha256Digest(const ItemRef& key, const Bytes& digest) override;
  KeyExport exportKey(const ItemRef& key) override;
  KeystoreStatus addKey(const PrivateKey& key, const std::string& label,
                        const std::string& applicationTag) override;
  KeyGeneration generatePermanentP256(const std::string& label,
                                      const std::string& applicationTag) override;
  KeystoreStatus deleteKeysWithLabel(const std::string& label) override;
  KeystoreStatus deleteKeysWithTag(const std::string& applicationTag) override;
  KeystoreStatus addCertificate(const Bytes& der, const std::string& label) override;
  KeystoreStatus deleteCertificates(const std::string& label) override;
  PasswordRead copyPassword(const std::string& service, const std::string& account) override;
  KeystoreStatus addPassword(const std::string& service, const std::string& account,
                             const Bytes& secret) override;
  KeystoreStatus updatePassword(const std::string& service, const std::string& account,
                                const Bytes& secret) override;
  KeystoreStatus deletePassword(const std::string& service, const std::string& account) override;

 private:
  // Counts the call and gives the failure injected for it, if any.
  std::optional<KeystoreError> enter(Call call);
  KeyItem* findKey(const ItemRef& ref);
  CertificateItem* findCertificate(const ItemRef& ref);
  template <class Pred>
  KeystoreStatus eraseKeys(Pred pred);

  std::vector<std::pair<ItemRef, KeyItem>> keys_;
  std::vector<std::pair<ItemRef, CertificateItem>> certificates_;
  std::map<std::pair<std::string, std::string>, Bytes> passwords_;
  std::map<Call, std::deque<std::optional<KeystoreError>>> injected_;
  std::map<Call, int> calls_;
  int nextId_ = 1;
  int nextSerial_ = 1;
  // Recursive: some calls build on others.
  mutable std::recursive_mutex mutex_;
};

}  // namespace lumivane::sim
