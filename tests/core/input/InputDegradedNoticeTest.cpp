#include "core/input/InputDegradedNotice.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using Reason = InputDegradedNotice::Reason;

TEST(InputDegradedNotice, DecodesOnlyTheKeywordWithABlankAndAReason) {
  struct Case {
    std::string text;
    std::optional<InputDegradedNotice> notice;
  } cases[] = {
      {"INPUT_DEGRADED secure_input", InputDegradedNotice{Reason::secureInput, std::nullopt}},
      {"INPUT_DEGRADED secure_input 1Password 7",
       InputDegradedNotice{Reason::secureInput, "1Password 7"}},
      {"INPUT_DEGRADED unknown", InputDegradedNotice{Reason::unknown, std::nullopt}},
      {"INPUT_DEGRADED banana holder", InputDegradedNotice{Reason::unknown, "holder"}},
      {"INPUT_DEGRADED    secure_input", InputDegradedNotice{Reason::secureInput, std::nullopt}},
      {"INPUT_DEGRADED secure_input ", InputDegradedNotice{Reason::secureInput, std::nullopt}},
      {"INPUT_DEGRADED secure_input  padded  ", InputDegradedNotice{Reason::secureInput, "padded"}},
      {"INPUT_DEGRADED Secure_Input", InputDegradedNotice{Reason::unknown, std::nullopt}},
      {"INPUT_DEGRADED", std::nullopt},
      {"INPUT_DEGRADED ", std::nullopt},
      {"INPUT_DEGRADED    ", std::nullopt},
      {"INPUT_DEGRADEDsecure_input", std::nullopt},
      {"input_degraded secure_input", std::nullopt},
      {" INPUT_DEGRADED secure_input", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InputDegradedNotice::decode(c.text), c.notice) << c.text;
}

TEST(InputDegradedNotice, HolderIsCleanedTrimmedAndCut) {
  struct Case {
    std::string holder;
    std::optional<std::string> clean;
  } cases[] = {
      {"Keychain Access", "Keychain Access"},
      {"\t Keychain\nAccess \xC2\xA0", "KeychainAccess"},  // tab, newline, no-break space
      {"a\xE2\x80\x8B"
       "b",
       "ab"},  // zero-width space is a format char
      {"\x01\x02 \t", std::nullopt},
      {"", std::nullopt},
      {std::string(100, 'x'), std::string(64, 'x')},
      {std::string(63, 'x') + "e\xCC\x81" + "yz", std::string(63, 'x') + "e\xCC\x81"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InputDegradedNotice::make(Reason::secureInput, c.holder).holder, c.clean) << c.holder;
}

TEST(InputDegradedNotice, EncodesWhatItDecodes) {
  const InputDegradedNotice notices[] = {
      {Reason::secureInput, std::nullopt},
      {Reason::secureInput, "Password Manager"},
      {Reason::unknown, std::nullopt},
  };
  EXPECT_EQ(InputDegradedNotice::encode(notices[0]), "INPUT_DEGRADED secure_input");
  EXPECT_EQ(InputDegradedNotice::encode(notices[1]),
            "INPUT_DEGRADED secure_input Password Manager");
  EXPECT_EQ(InputDegradedNotice::encode(notices[2]), "INPUT_DEGRADED unknown");
  for (const auto& notice : notices)
    EXPECT_EQ(InputDegradedNotice::decode(InputDegradedNotice::encode(notice)), notice);
}

}  // namespace
}  // namespace lumivane
