#include "core/trust/Fingerprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/trust/SelfSignedCertificate.hpp"
#include "core/trust/TlsIdentitySelection.hpp"

namespace lumivane {
namespace {

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(Fingerprint, IsTheLowerCaseHexSha256OfTheWholeEncoding) {
  EXPECT_EQ(Fingerprint::ofCertificate(bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Fingerprint::ofCertificate({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Fingerprint, DisplayAndLogFormsOfARealCertificate) {
  auto built = SelfSignedCertificate::make("CN", PrivateKey::generateP256(), 1767225600,
                                           SelfSignedCertificate::Serial{0x01});
  ASSERT_TRUE(built.der);
  const std::string fp = Fingerprint::ofCertificate(*built.der);
  ASSERT_EQ(fp.size(), 64u);
  EXPECT_TRUE(std::all_of(fp.begin(), fp.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << fp;

  const std::string grouped = Fingerprint::grouped(fp);
  ASSERT_EQ(grouped.size(), 95u);  // 32 pairs, 31 blanks
  for (std::size_t i = 0; i < grouped.size(); ++i)
    EXPECT_EQ(grouped[i] == ' ', i % 3 == 2) << i;
  std::string rejoined = grouped;
  std::erase(rejoined, ' ');
  EXPECT_EQ(rejoined, fp);

  EXPECT_EQ(Fingerprint::abbreviated(fp), fp.substr(0, 8) + "…");
}

TEST(Fingerprint, ShortAndNonHexTextsGroupByCharacters) {
  EXPECT_EQ(Fingerprint::grouped(""), "");
  EXPECT_EQ(Fingerprint::grouped("abc"), "ab c");
  // A stored text is not always ours; never cut a character in two.
  EXPECT_EQ(Fingerprint::grouped("äöü"), "äö ü");
  EXPECT_EQ(Fingerprint::abbreviated("abc"), "abc…");
  EXPECT_EQ(Fingerprint::abbreviated("äöüäöüäöüäöü"), "äöüäöüäö…");
}

TEST(TlsIdentitySelection, PrefersTheLastUsedThenTheSmallest) {
  using V = std::vector<std::string>;
  struct Case {
    V candidates;
    std::optional<std::string> lastUsed;
    std::optional<std::string> expected;
  } cases[] = {
      {V{}, std::nullopt, std::nullopt},
      {V{}, "aa", std::nullopt},
      {V{"bb"}, std::nullopt, "bb"},
      {V{"cc", "aa", "bb"}, std::nullopt, "aa"},
      {V{"cc", "aa", "bb"}, "cc", "cc"},
      {V{"cc", "aa", "bb"}, "zz", "aa"},  // a stale last-used value does not count
      {V{"cc", "aa", "bb"}, "", "aa"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TlsIdentitySelection::pick(c.candidates, c.lastUsed), c.expected)
        << c.candidates.size() << " " << c.lastUsed.value_or("(none)");
}

}  // namespace
}  // namespace lumivane
