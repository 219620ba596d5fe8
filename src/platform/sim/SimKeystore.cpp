/*
 * Simulates the keystore in memory: keys and certificates sit in vectors of (reference, item)
 * pairs in insertion order, passwords in a map keyed by (service, account). Each port operation
 * takes the recursive mutex, then calls enter, which counts the call and pops the next injected
 * outcome for that operation; a popped error is returned at once, before the store is touched,
 * while a popped nullopt or an empty queue lets the call run. References come from one counter
 * shared by keys and certificates. Test helpers insert items and hand out references to them
 * directly.
 */
#include "platform/sim/SimKeystore.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/trust/Fingerprint.hpp"
#include "core/trust/SelfSignedCertificate.hpp"

namespace lumivane::sim {

namespace {

constexpr auto ok = KeystoreStatus::success;

// Only key, label and tag are set; class, ECDSA support and the statuses keep the defaults
// declared in KeyItem.
SimKeystore::KeyItem keyItemOf(PrivateKey key, std::string label, std::string tag) {
  SimKeystore::KeyItem item;
  item.key = std::move(key);
  item.label = std::move(label);
  item.tag = std::move(tag);
  return item;
}

SimKeystore::CertificateItem certificateItemOf(Bytes der, std::string label) {
  SimKeystore::CertificateItem item;
  item.der = std::move(der);
  item.label = std::move(label);
  return item;
}

}  // namespace

// Appends after whatever is already queued, so passNext(addKey) followed by failNext(addKey, e, 2)
// lets the first addKey through and fails the next two. A times of zero or less queues nothing.
void SimKeystore::failNext(Call call, KeystoreError error, int times) {
  const std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i)
    injected_[call].push_back(error);
}

void SimKeystore::passNext(Call call, int times) {
  const std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i)
    injected_[call].push_back(std::nullopt);
}

// Counts every call that reached enter, failed ones included; find keeps a never-made call at 0
// without adding a map entry.
int SimKeystore::callCount(Call call) const {
  const std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

// Callers hold mutex_. operator[] creates the counter and an empty queue on first use, so no setup
// is needed per Call.
std::optional<KeystoreError> SimKeystore::enter(Call call) {
  ++calls_[call];
  auto& queue = injected_[call];
  if (queue.empty()) return std::nullopt;
  auto error = queue.front();
  queue.pop_front();
  return error;
}

Keystore::ItemRef SimKeystore::insertKey(KeyItem item) {
  const std::lock_guard lock(mutex_);
  // The counter is shared with certificates, so insertKey then insertCertificate give key-1 and
  // certificate-2.
  ItemRef ref = "key-" + std::to_string(nextId_++);
  keys_.emplace_back(ref, std::move(item));
  return ref;
}

Keystore::ItemRef SimKeystore::insertCertificate(CertificateItem item) {
  const std::lock_guard lock(mutex_);
  ItemRef ref = "certificate-" + std::to_string(nextId_++);
  certificates_.emplace_back(ref, std::move(item));
  return ref;
}

// Caller holds mutex_. The pointer points into keys_ and stays valid only until the next insert
// into or erase from it.
SimKeystore::KeyItem* SimKeystore::findKey(const ItemRef& ref) {
  for (auto& [r, item] : keys_)
    if (r == ref) return &item;
  return nullptr;
}

SimKeystore::CertificateItem* SimKeystore::findCertificate(const ItemRef& ref) {
  for (auto& [r, item] : certificates_)
    if (r == ref) return &item;
  return nullptr;
}

// Throws std::out_of_range for an unknown reference; the returned reference outlives the lock and
// stays valid only until keys_ next changes.
SimKeystore::KeyItem& SimKeystore::keyItem(const ItemRef& ref) {
  const std::lock_guard lock(mutex_);
  if (auto* item = findKey(ref)) return *item;
  throw std::out_of_range("no key " + ref);
}

SimKeystore::CertificateItem& SimKeystore::certificateItem(const ItemRef& ref) {
  const std::lock_guard lock(mutex_);
  if (auto* item = findCertificate(ref)) return *item;
  throw std::out_of_range("no certificate " + ref);
}

// References come back in insertion order.
std::vector<Keystore::ItemRef> SimKeystore::keyRefs() const {
  const std::lock_guard lock(mutex_);
  std::vector<ItemRef> out;
  for (const auto& [ref, item] : keys_)
    out.push_back(ref);
  return out;
}

std::vector<Keystore::ItemRef> SimKeystore::certificateRefs() const {
  const std::lock_guard lock(mutex_);
  std::vector<ItemRef> out;
  for (const auto& [ref, item] : certificates_)
    out.push_back(ref);
  return out;
}

SimKeystore::StoredIdentity SimKeystore::insertIdentity(const std::string& label,
                                                        const std::string& commonName, double now) {
  const std::lock_guard lock(mutex_);
  auto key = PrivateKey::generateP256();
  // Distinct serials, as a real random source would give.
  SelfSignedCertificate::Serial serial{};
  // The serial starts zeroed and the counter's bytes, in the machine's int layout, are copied in
  // from index 1, so byte 0 stays zero and each identity's serial differs.
  const int made = nextSerial_++;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(&made), sizeof made, serial.begin() + 1);
  auto built = SelfSignedCertificate::make(commonName, key, now, serial);
  // The key is stored only after the certificate is built, so a failure throws and leaves the
  // store unchanged.
  if (!built.der) throw std::runtime_error("cannot build a certificate: " + built.error);
  StoredIdentity out;
  // insertKey and insertCertificate lock mutex_ again, which the recursive mutex allows. Key and
  // certificate share the label, and the certificate's reference is the identity's.
  out.key = insertKey(keyItemOf(key, label, "com.lumivane.tls.identity.key"));
  out.certificate = insertCertificate(certificateItemOf(*built.der, label));
  out.fingerprint = Fingerprint::ofCertificate(*built.der);
  return out;
}

Keystore::IdentityList SimKeystore::copyIdentities(const std::string& label) {
  const std::lock_guard lock(mutex_);
  // An injected failure gives its status and no identities.
  if (auto failure = enter(Call::copyIdentities)) return {failure->status, {}};
  IdentityList out{ok, {}};
  for (const auto& [ref, item] : certificates_)
    if (item.label == label) out.identities.push_back(ref);
  // No match is reported as notFound rather than success with an empty list.
  if (out.identities.empty()) out.status = KeystoreStatus::notFound;
  return out;
}

// An identity reference is a certificate reference, so lookup goes through certificates_; a
// per-item readStatus other than success comes back with no DER.
Keystore::CertificateRead SimKeystore::identityCertificate(const ItemRef& identity) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::identityCertificate)) return {failure->status, {}};
  auto* item = findCertificate(identity);
  if (!item) return {KeystoreStatus::notFound, {}};
  if (item->readStatus != ok) return {item->readStatus, {}};
  return {ok, item->der};
}

Keystore::KeyRead SimKeystore::identityPrivateKey(const ItemRef& identity) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::identityPrivateKey)) return {failure->status, {}};
  auto* certificate = findCertificate(identity);
  if (!certificate) return {KeystoreStatus::notFound, {}};
  // No link between identity and key is stored: the first key in insertion order that matches the
  // certificate is taken, and if that key has a failing readStatus the search stops there without
  // trying later keys.
  for (const auto& [ref, item] : keys_) {
    if (!item.key.matchesCertificate(certificate->der)) continue;
    if (item.readStatus != ok) return {item.readStatus, {}};
    return {ok, ref};
  }
  return {KeystoreStatus::notFound, {}};
}

// Skips enter, as keySupportsEcdsaSha256 does, so these calls are neither counted nor injectable;
// an unknown key gives nullopt.
std::optional<std::string> SimKeystore::keyClass(const ItemRef& key) {
  const std::lock_guard lock(mutex_);
  auto* item = findKey(key);
  return item ? item->keyClass : std::nullopt;
}

// An unknown key gives false.
bool SimKeystore::keySupportsEcdsaSha256(const ItemRef& key) {
  const std::lock_guard lock(mutex_);
  auto* item = findKey(key);
  return item && item->supportsEcdsaSha256;
}

Keystore::Signature SimKeystore::signSha256Digest(const ItemRef& key, const Bytes& digest) {
  const std::lock_guard lock(mutex_);
  // The whole injected KeystoreError goes back, message included, where status-only operations
  // return just its status.
  if (auto failure = enter(Call::signSha256Digest)) return {std::nullopt, failure};
  auto* item = findKey(key);
  if (!item) return {std::nullopt, KeystoreError{KeystoreStatus::notFound, "no such key"}};
  // A per-item signFailure is returned before the key is asked to sign.
  if (item->signFailure) return {std::nullopt, item->signFailure};
  auto signature = item->key.signSha256Digest(digest);
  // A signing error from the key becomes status other carrying the key's own message.
  if (!signature.bytes)
    return {std::nullopt, KeystoreError{KeystoreStatus::other, signature.error}};
  return {std::move(signature.bytes), std::nullopt};
}

Keystore::KeyExport SimKeystore::exportKey(const ItemRef& key) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::exportKey)) return {failure->status, {}};
  auto* item = findKey(key);
  if (!item) return {KeystoreStatus::notFound, {}};
  // A per-item exportStatus other than success blocks the export with that status.
  if (item->exportStatus != ok) return {item->exportStatus, {}};
  return {ok, item->key};
}

KeystoreStatus SimKeystore::addKey(const PrivateKey& key, const std::string& label,
                                   const std::string& applicationTag) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::addKey)) return failure->status;
  const auto publicKey = key.publicKeyDer();
  // Duplicates are found by public key, not by label or tag, so adding the same key under a new
  // label still returns duplicateItem and stores nothing.
  for (const auto& [ref, item] : keys_)
    if (item.key.publicKeyDer() == publicKey) return KeystoreStatus::duplicateItem;
  insertKey(keyItemOf(key, label, applicationTag));
  return ok;
}

Keystore::KeyGeneration SimKeystore::generatePermanentP256(const std::string& label,
                                                           const std::string& applicationTag) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::generatePermanentP256)) return {std::nullopt, failure};
  auto key = PrivateKey::generateP256();
  if (!key) return {std::nullopt, KeystoreError{KeystoreStatus::other, "key generation failed"}};
  return {insertKey(keyItemOf(key, label, applicationTag)), std::nullopt};
}

template <class Pred>
KeystoreStatus SimKeystore::eraseKeys(Pred pred) {
  // std::erase_if returns how many entries went; erasing none is notFound, so a repeated delete
  // reports notFound.
  auto n = std::erase_if(keys_, [&](const auto& entry) { return pred(entry.second); });
  return n > 0 ? ok : KeystoreStatus::notFound;
}

// Removes every key with this label whatever its tag; certificates under the same label stay.
KeystoreStatus SimKeystore::deleteKeysWithLabel(const std::string& label) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::deleteKeysWithLabel)) return failure->status;
  return eraseKeys([&](const KeyItem& item) { return item.label == label; });
}

KeystoreStatus SimKeystore::deleteKeysWithTag(const std::string& applicationTag) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::deleteKeysWithTag)) return failure->status;
  return eraseKeys([&](const KeyItem& item) { return item.tag == applicationTag; });
}

KeystoreStatus SimKeystore::addCertificate(const Bytes& der, const std::string& label) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::addCertificate)) return failure->status;
  // Only identical DER bytes count as a duplicate, and then the same DER under a different label
  // is refused too.
  for (const auto& [ref, item] : certificates_)
    if (item.der == der) return KeystoreStatus::duplicateItem;
  insertCertificate(certificateItemOf(der, label));
  return ok;
}

// Removes certificates only; keys under the same label stay.
KeystoreStatus SimKeystore::deleteCertificates(const std::string& label) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::deleteCertificates)) return failure->status;
  auto n =
      std::erase_if(certificates_, [&](const auto& entry) { return entry.second.label == label; });
  return n > 0 ? ok : KeystoreStatus::notFound;
}

Keystore::PasswordRead SimKeystore::copyPassword(const std::string& service,
                                                 const std::string& account) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::copyPassword)) return {failure->status, {}};
  auto it = passwords_.find({service, account});
  if (it == passwords_.end()) return {KeystoreStatus::notFound, {}};
  return {ok, it->second};
}

KeystoreStatus SimKeystore::addPassword(const std::string& service, const std::string& account,
                                        const Bytes& secret) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::addPassword)) return failure->status;
  // emplace leaves an existing entry untouched and reports false, so adding over a present
  // (service, account) gives duplicateItem and the old secret survives; updatePassword replaces
  // it.
  return passwords_.emplace(std::make_pair(service, account), secret).second
             ? ok
             : KeystoreStatus::duplicateItem;
}

KeystoreStatus SimKeystore::updatePassword(const std::string& service, const std::string& account,
                                           const Bytes& secret) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::updatePassword)) return failure->status;
  auto it = passwords_.find({service, account});
  // Update never creates: an absent (service, account) is notFound.
  if (it == passwords_.end()) return KeystoreStatus::notFound;
  it->second = secret;
  return ok;
}

KeystoreStatus SimKeystore::deletePassword(const std::string& service, const std::string& account) {
  const std::lock_guard lock(mutex_);
  if (auto failure = enter(Call::deletePassword)) return failure->status;
  // erase returns how many entries went, so deleting an absent pair is notFound.
  return passwords_.erase({service, account}) > 0 ? ok : KeystoreStatus::notFound;
}

}  // namespace lumivane::sim
