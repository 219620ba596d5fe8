/*
 * Tests the UTF-8 text helpers: grapheme cluster counting, both whole and incremental, prefixes
 * cut on cluster boundaries, lowercasing, trimming, and replacement of invisible controls. The
 * sample strings are each one cluster made of several scalars.
 */
#include "core/common/Text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivane {
namespace {

// e + COMBINING ACUTE, a family emoji joined by ZWJ, a flag (two regional indicators).
const std::string kCombined = "e\xCC\x81";
const std::string kFamily =
    "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

// The mixed case counts five clusters: a, the accented e, the family, b and the flag. CR LF joins
// into a single cluster.
TEST(Text, CountsGraphemeClustersNotBytesOrScalars) {
  struct Case {
    std::string text;
    std::size_t characters;
  } cases[] = {
      {"", 0},      {"abc", 3},  {kCombined, 1},
      {kFamily, 1}, {kFlag, 1},  {"a" + kCombined + kFamily + "b" + kFlag, 5},
      {"\r\n", 1},  {"\xFF", 1},  // an invalid byte counts as one replacement character
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text::characterCount(c.text), c.characters) << c.text;
}

TEST(Text, PrefixNeverSplitsACharacter) {
  const std::string text = "x" + kCombined + kFamily + "y";
  EXPECT_EQ(Text::prefix(text, 0), "");
  EXPECT_EQ(Text::prefix(text, 1), "x");
  EXPECT_EQ(Text::prefix(text, 2), "x" + kCombined);
  EXPECT_EQ(Text::prefix(text, 3), "x" + kCombined + kFamily);
  // A count at or past the number of clusters returns the whole text.
  EXPECT_EQ(Text::prefix(text, 4), text);
  EXPECT_EQ(Text::prefix(text, 99), text);
}

// CharacterCounter carries state between appends, so a cluster split across two chunks is counted
// only once. The text is cut at every scalar start offset, and each split must give the whole
// count.
TEST(Text, IncrementalCountMatchesWholeCountAtEveryScalarBoundary) {
  const std::string text = "ab" + kCombined + kFamily + kFlag + "\r\n" + kCombined + "z";
  const std::size_t whole = Text::characterCount(text);
  std::vector<std::size_t> boundaries;
  // forEachScalar reports each scalar together with its byte offset and byte length.
  Text::forEachScalar(
      text, [&](char32_t, std::size_t offset, std::size_t) { boundaries.push_back(offset); });
  for (std::size_t cut : boundaries) {
    Text::CharacterCounter counter;
    counter.append(std::string_view(text).substr(0, cut));
    counter.append(std::string_view(text).substr(cut));
    EXPECT_EQ(counter.count(), whole) << "cut at byte " << cut;
  }
  // One scalar at a time, as a trickling peer would deliver it.
  Text::CharacterCounter trickle;
  Text::forEachScalar(text, [&](char32_t, std::size_t offset, std::size_t length) {
    trickle.append(std::string_view(text).substr(offset, length));
  });
  EXPECT_EQ(trickle.count(), whole);
}

TEST(Text, LowercasesBeyondAscii) {
  // Ä takes two bytes in UTF-8 and must lowercase to the two-byte ä, which ASCII-only folding
  // would leave unchanged.
  EXPECT_EQ(Text::lowercased("CTRL+\xC3\x84"), "ctrl+\xC3\xA4");  // Ä -> ä
  EXPECT_EQ(Text::lowercased("Esc"), "esc");
}

// Only leading and trailing Unicode white space is removed, including NEL and the line and
// paragraph separators. The zero-width joiner is kept, and invalid bytes stay as they are.
TEST(Text, TrimsUnicodeWhiteSpaceAndLineEndsAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"nothing to trim", "correct horse", "correct horse"},
      {"spaces only", "   ", ""},
      {"empty", "", ""},
      {"ascii blanks and line ends", " \t\r\n pass phrase \n\v\f", "pass phrase"},
      {"no-break and ideographic spaces", "\u00a0\u3000secret\u2003", "secret"},
      {"line and paragraph separators, next line", "\u2028\u0085key\u2029", "key"},
      {"inner blanks stay", "a \u00a0 b", "a \u00a0 b"},
      {"zero-width joiner is not white space", "\u200Dx\u200D", "\u200Dx\u200D"},
      {"invalid bytes are kept", " \xff ", "\xff"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text::trimmed(c.text), c.trimmed) << c.name;
}

// Each control character, bidi formatting mark and line or paragraph separator becomes U+FFFD.
// Each bad byte sequence does too, so a truncated lead byte such as a lone \xc2 gives one
// replacement.
TEST(Text, PrintableHidesEveryControlThatActsInsteadOfShowing) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text and blanks stay", "caf\u00e9 \u65e5\u672c a-b_c",
       "caf\u00e9 \u65e5\u672c a-b_c"},
      {"line feed and carriage return", "a\nb\rc", "a\uFFFDb\uFFFDc"},
      {"escape sequence", "\x1b[31mred\x1b]0;t\x07", "\uFFFD[31mred\uFFFD]0;t\uFFFD"},
      {"tab, DEL", "a\tb\x7f", "a\uFFFDb\uFFFD"},
      {"C1 controls", "\xc2\x85\xc2\x9b\xc2\x9f", "\uFFFD\uFFFD\uFFFD"},
      {"bidi override and embedding", "\u202Egnp.exe\u202A\u202C", "\uFFFDgnp.exe\uFFFD\uFFFD"},
      {"bidi isolates and marks", "\u2066x\u2069\u200E\u200F\u061C",
       "\uFFFDx\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"line and paragraph separators", "a\u2028b\u2029", "a\uFFFDb\uFFFD"},
      {"invalid bytes", "a\xff\xc2", "a\uFFFD\uFFFD"},
      {"the last C1 neighbours stay", "\u00a0\u200D", "\u00a0\u200D"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text::printable(c.text), c.shown) << c.name;
}

}  // namespace
}  // namespace lumivane
