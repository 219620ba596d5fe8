/*
 * Checks DosGuard::sanitizeLogPayload, which turns a received payload into one log line. Control
 * characters, tab, newline, NUL and DEL become spaces, and invalid UTF-8 becomes U+FFFD. Valid
 * non-ASCII text is kept, and anything past 512 characters is cut off with a note of how many
 * characters were dropped.
 */
#include "core/wire/DosGuard.hpp"

#include <gtest/gtest.h>

#include "core/common/Text.hpp"

namespace lumivane {
namespace {

TEST(SanitizeLogPayload, ControlCharactersSpaceAndDeleteBecomeSpaces) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"a\tb", "a b"},
      {"line\nforged [LOCAL:x] ok", "line forged [LOCAL:x] ok"},
      {"cr\rend", "cr end"},
      {std::string("nul\0x", 5), "nul x"},
      {"del\x7F"
       "end",
       "del end"},
      {"esc\x1B[31m", "esc [31m"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // non-ASCII kept
      {"bad\xFFx", "bad\xEF\xBF\xBDx"},                          // invalid byte replaced
  };
  for (const auto& c : cases)
    EXPECT_EQ(DosGuard::sanitizeLogPayload(c.in), c.out) << c.in;
}

// The count in the note is the length minus 512: 600 gives 88 and 513 gives 1, while exactly 512
// is left alone with no note.
TEST(SanitizeLogPayload, CutsAt512CharactersWithANote) {
  EXPECT_EQ(DosGuard::sanitizeLogPayload(std::string(512, 'a')), std::string(512, 'a'));
  EXPECT_EQ(DosGuard::sanitizeLogPayload(std::string(600, 'a')),
            std::string(512, 'a') + " \xE2\x80\xA6[truncated 88 chars]");
  EXPECT_EQ(DosGuard::sanitizeLogPayload(std::string(513, 'a')),
            std::string(512, 'a') + " \xE2\x80\xA6[truncated 1 chars]");
}

// Each piece is three bytes that count as one character, so the cut lands after 512 × 3 = 1536
// bytes and the note still reports 88 characters, not bytes.
TEST(SanitizeLogPayload, CountsCharactersNotBytes) {
  std::string accented;
  for (int i = 0; i < 600; ++i)
    accented += "e\xCC\x81";  // 600 characters, 1800 bytes
  const std::string out = DosGuard::sanitizeLogPayload(accented);
  EXPECT_EQ(out.substr(0, 512 * 3), accented.substr(0, 512 * 3));
  EXPECT_EQ(out.substr(512 * 3), " \xE2\x80\xA6[truncated 88 chars]");
}

}  // namespace
}  // namespace lumivane
