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
  EXPECT_EQ(Text::prefix(text, 4), text);
  EXPECT_EQ(Text::prefix(text, 99), text);
}

TEST(Text, IncrementalCountMatchesWholeCountAtEveryScalarBoundary) {
  const std::string text = "ab" + kCombined + kFamily + kFlag + "\r\n" + kCombined + "z";
  const std::size_t whole = Text::characterCount(text);
  std::vector<std::size_t> boundaries;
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
  EXPECT_EQ(Text::lowercased("CTRL+\xC3\x84"), "ctrl+\xC3\xA4");  // Ä -> ä
  EXPECT_EQ(Text::lowercased("Esc"), "esc");
}

}  // namespace
}  // namespace lumivane
