#include "core/trust/PassphraseStrength.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivane {
namespace {

using PassphraseStrength::Rating;

TEST(PassphraseStrength, LengthAndVarietyRaiseTheRatingRepetitionDoesNot) {
  struct Case {
    std::string passphrase;
    Rating rating;
  } cases[] = {
      {"", Rating::none},
      {"hunter2", Rating::weak},
      {"aaaaaaaaaaaaaaaaaaaaaaaa", Rating::weak},  // long but one character
      {"correcthorse", Rating::fair},
      {"Tr0ub4dor&3x", Rating::strong},
      {"correct horse battery staple", Rating::strong},
      {"\u65e5\u672c\u8a9e\u306e\u5408\u8a00\u8449", Rating::weak},  // seven of a large set
  };
  for (const Case& c : cases)
    EXPECT_EQ(PassphraseStrength::estimate(c.passphrase).rating, c.rating) << c.passphrase;
  EXPECT_LT(PassphraseStrength::estimate("correcthorse").bits,
            PassphraseStrength::estimate("correct horse battery staple").bits);
  EXPECT_EQ(PassphraseStrength::ratingWord(Rating::fair), "fair");
}

}  // namespace
}  // namespace lumivane
