/*
 * Moves the passphrase between a legacy settings key and the password store. loadFrom reads the
 * store and lets planLoad choose the passphrase and decide whether to save it and whether to
 * remove the legacy key. save writes or deletes the one account entry.
 */
#include "engine/PskStore.hpp"

namespace lumivane::PskStore {

namespace {

std::optional<std::string> readStored(PasswordStore& store, const std::string& service) {
  auto read = store.copyPassword(service, account);
  // Any status other than success, notFound included, reads as no stored passphrase.
  if (read.status != KeystoreStatus::success) return std::nullopt;
  return decodeStored(read.secret);
}

}  // namespace

Loaded loadFrom(const std::optional<std::string>& legacy, PasswordStore& store,
                const std::string& service) {
  const auto plan = planLoad(legacy, readStored(store, service));
  Loaded loaded{plan.passphrase, std::nullopt, false};
  if (plan.save) {
    KeystoreStatus status = save(store, *plan.save, service);
    if (status != KeystoreStatus::success) {
      // A failed migration returns early, so removeLegacyKey stays false and the legacy value
      // survives for the next load.
      loaded.migrationFailure = status;
      return loaded;
    }
  }
  loaded.removeLegacyKey = plan.removeLegacyKey;
  return loaded;
}

Loaded load(SettingsStore& settings, PasswordStore& store, const std::string& service) {
  Loaded loaded = loadFrom(settings.text(legacySettingsKey), store, service);
  // The legacy key is removed only after loadFrom says so, which requires a successful save when
  // one was planned.
  if (loaded.removeLegacyKey) settings.remove(legacySettingsKey);
  return loaded;
}

KeystoreStatus save(PasswordStore& store, const std::string& passphrase,
                    const std::string& service) {
  if (passphrase.empty()) {
    KeystoreStatus status = store.deletePassword(service, account);
    // Deleting an entry that is already absent counts as success, so clearing twice succeeds.
    return status == KeystoreStatus::notFound ? KeystoreStatus::success : status;
  }
  const Bytes secret(passphrase.begin(), passphrase.end());
  KeystoreStatus status = store.addPassword(service, account, secret);
  // Adding comes first; an existing entry answers duplicateItem and is overwritten instead.
  if (status == KeystoreStatus::duplicateItem)
    status = store.updatePassword(service, account, secret);
  return status;
}

}  // namespace lumivane::PskStore
