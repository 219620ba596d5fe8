#include "engine/PskStore.hpp"

#include <gtest/gtest.h>

#include "platform/sim/MemorySettingsStore.hpp"
#include "platform/sim/SimKeystore.hpp"

namespace lumivane {
namespace {

using Call = sim::SimKeystore::Call;
// Tests read and plant items under the same default service that load and save use, so what they
// see is what PskStore sees.
const std::string kService = PskStore::defaultService;
const std::string kLegacyKey = "pskPassphrase";

Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

class PskStoreTest : public ::testing::Test {
 protected:
  sim::MemorySettingsStore settings;
  sim::SimKeystore store;

  // Reads the keystore item directly, bypassing PskStore, and maps any non-success status to
  // nullopt so "absent" and "present" compare in one expression.
  std::optional<std::string> stored() {
    auto read = store.copyPassword(kService, "passphrase");
    if (read.status != KeystoreStatus::success) return std::nullopt;
    return std::string(read.secret.begin(), read.secret.end());
  }
};

TEST_F(PskStoreTest, MovesALegacyPassphraseIntoTheStoreOnce) {
  // Each row gives a starting state (what the legacy settings key holds, what the keystore holds).
  // It also gives what load must return and leave behind in both stores.
  struct Case {
    const char* name;
    std::optional<SettingsValue> legacy;
    std::optional<std::string> storedBefore;
    std::string passphrase;
    std::optional<std::string> storedAfter;
    bool legacyKeyKept;
  };
  // When both places hold a passphrase, the keystore value is returned and the legacy key is still
  // removed. A legacy value that is not text is neither returned nor removed.
  const Case cases[] = {
      {"legacy only", SettingsValue(std::string("old")), {}, "old", "old", false},
      {"the store wins over the legacy text", SettingsValue(std::string("old")), "kept", "kept",
       "kept", false},
      {"an empty legacy text is dropped", SettingsValue(std::string()), {}, "", {}, false},
      {"the store only", {}, "kept", "kept", "kept", false},
      {"nothing anywhere", {}, {}, "", {}, false},
      {"a legacy value that is not text is not a passphrase", SettingsValue(true), "kept", "kept",
       "kept", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These locals shadow the fixture's members so every row starts from empty stores.
    sim::MemorySettingsStore settings;
    sim::SimKeystore store;
    // An unrelated key set before loading; the check below confirms the migration removes only the
    // legacy key.
    settings.set("pskEnabled", true);
    if (c.legacy) settings.set(kLegacyKey, *c.legacy);
    if (c.storedBefore) store.addPassword(kService, "passphrase", bytesOf(*c.storedBefore));

    auto loaded = PskStore::load(settings, store);
    EXPECT_EQ(loaded.passphrase, c.passphrase);
    EXPECT_EQ(loaded.migrationFailure, std::nullopt);
    EXPECT_EQ(settings.contains(kLegacyKey), c.legacyKeyKept);
    EXPECT_TRUE(settings.boolValue("pskEnabled", false));  // other settings untouched
    auto read = store.copyPassword(kService, "passphrase");
    EXPECT_EQ(read.status == KeystoreStatus::success
                  ? std::optional<std::string>(std::string(read.secret.begin(), read.secret.end()))
                  : std::nullopt,
              c.storedAfter);
    // Loading again finds the same passphrase, now from the store alone.
    EXPECT_EQ(PskStore::load(settings, store).passphrase, c.passphrase);
  }
}

// A refused add still lets load return the legacy text and report the status as migrationFailure,
// and the settings key stays so a later load can retry. The second load succeeds because failNext
// affects a single call.
TEST_F(PskStoreTest, KeepsTheLegacyPassphraseWhileTheStoreRefusesIt) {
  settings.set(kLegacyKey, std::string("old"));
  store.failNext(Call::addPassword, KeystoreStatus::interactionNotAllowed);

  auto loaded = PskStore::load(settings, store);
  EXPECT_EQ(loaded.passphrase, "old");
  EXPECT_EQ(loaded.migrationFailure, KeystoreStatus::interactionNotAllowed);
  EXPECT_EQ(settings.text(kLegacyKey), "old");
  EXPECT_EQ(stored(), std::nullopt);

  loaded = PskStore::load(settings, store);
  EXPECT_EQ(loaded.passphrase, "old");
  EXPECT_EQ(loaded.migrationFailure, std::nullopt);
  EXPECT_FALSE(settings.contains(kLegacyKey));
  EXPECT_EQ(stored(), "old");
}

TEST_F(PskStoreTest, AnUnreadableStoreReadsAsHoldingNothing) {
  // A stored secret containing the byte 0xff is not accepted as a passphrase, so load yields the
  // empty string.
  store.addPassword(kService, "passphrase", Bytes{'o', 'k', 0xff});
  EXPECT_EQ(PskStore::load(settings, store).passphrase, "");

  store.updatePassword(kService, "passphrase", bytesOf("fine"));
  // One failed read also yields the empty passphrase; the next load reads "fine" because only the
  // next copyPassword call was set to fail.
  store.failNext(Call::copyPassword, KeystoreStatus::notAccessible);
  EXPECT_EQ(PskStore::load(settings, store).passphrase, "");
  EXPECT_EQ(PskStore::load(settings, store).passphrase, "fine");
}

TEST_F(PskStoreTest, SavingAddsReplacesOrRemovesThePassword) {
  EXPECT_EQ(PskStore::save(store, "first"), KeystoreStatus::success);
  EXPECT_EQ(stored(), "first");
  // Saving over an existing item goes through updatePassword exactly once, and the trailing space
  // survives, so save does not trim.
  EXPECT_EQ(PskStore::save(store, "second "), KeystoreStatus::success);
  EXPECT_EQ(stored(), "second ");
  EXPECT_EQ(store.callCount(Call::updatePassword), 1);

  // The empty string deletes the item; a second empty save with nothing stored still reports
  // success.
  EXPECT_EQ(PskStore::save(store, ""), KeystoreStatus::success);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(PskStore::save(store, ""), KeystoreStatus::success);  // nothing left to remove

  // Failure statuses from the add and delete calls reach the caller unchanged.
  store.failNext(Call::addPassword, KeystoreStatus::authFailed);
  EXPECT_EQ(PskStore::save(store, "third"), KeystoreStatus::authFailed);
  store.failNext(Call::deletePassword, KeystoreStatus::notAvailable);
  EXPECT_EQ(PskStore::save(store, ""), KeystoreStatus::notAvailable);

  // Another service's password is a different item.
  EXPECT_EQ(PskStore::save(store, "elsewhere", "com.example.other"), KeystoreStatus::success);
  // The item under the default service stays absent after a save under another service.
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
}  // namespace lumivane
