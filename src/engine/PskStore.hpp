#pragma once

#include <optional>
#include <string>

#include "core/trust/PskStore.hpp"
#include "ports/PasswordStore.hpp"
#include "ports/SettingsStore.hpp"

namespace lumivane::PskStore {

struct Loaded {
  std::string passphrase;
  // Set when a passphrase found under the legacy settings key could not be moved into the
  // store: it stays in the settings and is still used, and the next load tries again.
  std::optional<KeystoreStatus> migrationFailure;
  // Whether the legacy settings key is to go.
  bool removeLegacyKey = false;
};

// The store's part of load(), which may block on the desktop's keyring: `legacy` is what the
// settings hold under the legacy key. The caller removes that key when told to.
Loaded loadFrom(const std::optional<std::string>& legacy, PasswordStore& store,
                const std::string& service = defaultService);

// The passphrase in force, read once at engine construction. A passphrase an older version
// left in the settings is moved into the store and its key removed; one the store already
// holds wins. A store that cannot be read reads as holding nothing.
Loaded load(SettingsStore& settings, PasswordStore& store,
            const std::string& service = defaultService);

// Keeps a non-empty passphrase in the store, replacing the one there; an empty passphrase
// removes it. Success, or the store's reason for refusing.
KeystoreStatus save(PasswordStore& store, const std::string& passphrase,
                    const std::string& service = defaultService);

}  // namespace lumivane::PskStore
