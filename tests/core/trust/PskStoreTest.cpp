#include "core/trust/PskStore.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

TEST(PskStore, PlansTheMoveOfALegacyPassphraseIntoTheStore) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt legacy;
    Opt stored;
    std::string passphrase;
    Opt save;
    bool removeLegacyKey;
  };
  const Case cases[] = {
      {"nothing anywhere", {}, {}, "", {}, false},
      {"only the store", {}, "kept", "kept", {}, false},
      {"only the legacy key", "old", {}, "old", "old", true},
      {"both: the store wins and the key still goes", "old", "kept", "kept", {}, true},
      {"an empty legacy text is only removed", "", {}, "", {}, true},
      {"an empty stored passphrase counts as none", "old", "", "old", "old", true},
      {"blanks are kept as entered", " old ", {}, " old ", " old ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = PskStore::planLoad(c.legacy, c.stored);
    EXPECT_EQ(plan.passphrase, c.passphrase);
    EXPECT_EQ(plan.save, c.save);
    EXPECT_EQ(plan.removeLegacyKey, c.removeLegacyKey);
  }
}

TEST(PskStore, ReadsOnlyValidUtf8AsAPassphrase) {
  EXPECT_EQ(PskStore::decodeStored(Bytes{'p', 'w'}), "pw");
  EXPECT_EQ(PskStore::decodeStored(Bytes{0xc3, 0xa9}), "\u00e9");
  EXPECT_EQ(PskStore::decodeStored(Bytes{0xef, 0xbf, 0xbd}), "\uFFFD");  // a real U+FFFD
  EXPECT_EQ(PskStore::decodeStored(Bytes{}), "");
  EXPECT_EQ(PskStore::decodeStored(Bytes{'p', 0xc3}), std::nullopt);
  EXPECT_EQ(PskStore::decodeStored(Bytes{0xff}), std::nullopt);
  EXPECT_EQ(PskStore::decodeStored(Bytes{0xed, 0xa0, 0x80}), std::nullopt);  // a surrogate
}

}  // namespace
}  // namespace lumivane
