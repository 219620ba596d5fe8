/*
 * Checks InputDegradedNotice, the text message reporting that keyboard input is blocked, with a
 * reason and an optional name of what likely holds the keyboard. The tests cover decoding and
 * encoding that text, cleaning the holder name, and building the banner shown for a sender.
 */
#include "core/input/InputDegradedNotice.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using Reason = InputDegradedNotice::Reason;

// The upper-case keyword must begin the text and be followed by a space, and extra spaces may
// precede the reason. The reason is secure_input only in exactly that lower case and unknown
// otherwise. It ends only at a space, so secure_input followed by a tab and a name is one unknown
// word, and a holder left empty after cleaning is absent.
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
      {"INPUT_DEGRADED\tsecure_input", std::nullopt},
      // only a space separates the reason from the holder
      {"INPUT_DEGRADED secure_input\tholder", InputDegradedNotice{Reason::unknown, std::nullopt}},
      {"INPUT_DEGRADED secure_input \x01\t",
       InputDegradedNotice{Reason::secureInput, std::nullopt}},
      {"input_degraded secure_input", std::nullopt},
      {" INPUT_DEGRADED secure_input", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InputDegradedNotice::decode(c.text), c.notice) << c.text;
}

// Control and format characters are dropped anywhere and surrounding white space is trimmed; an
// empty result means no holder. The cut keeps 64 characters, counting a letter and its combining
// accent as one. So the 64th character, e with its accent, stays whole and yz is dropped.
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

// Encoding joins keyword, reason word and holder with single spaces and leaves out an absent
// holder, and decoding gives back each notice.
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

// The banner names the sender and adds the holder in parentheses only when one survives cleaning.
TEST(InputDegradedNotice, BannerNamesTheSenderAndTheLikelyHolder) {
  EXPECT_EQ(InputDegradedNotice::make(Reason::secureInput, "1Password 7").banner("studio-mac"),
            "\xE2\x8C\xA8\xEF\xB8\x8F Keyboard blocked on studio-mac (likely 1Password 7)");
  EXPECT_EQ(InputDegradedNotice::make(Reason::secureInput, std::nullopt).banner("studio-mac"),
            "\xE2\x8C\xA8\xEF\xB8\x8F Keyboard blocked on studio-mac");
  // a holder cleaned away to nothing is no holder
  EXPECT_EQ(InputDegradedNotice::make(Reason::unknown, " \x7F ").banner("laptop"),
            "\xE2\x8C\xA8\xEF\xB8\x8F Keyboard blocked on laptop");
  EXPECT_EQ(InputDegradedNotice::decode("INPUT_DEGRADED unknown Secure Field")->banner("B"),
            "\xE2\x8C\xA8\xEF\xB8\x8F Keyboard blocked on B (likely Secure Field)");
}

}  // namespace
}  // namespace lumivane
