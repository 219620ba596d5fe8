/*
 * Tests the strict decimal parsers and the shortest real formatter against tables of texts and
 * expected results.
 */
#include "core/common/DecimalText.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lumivane {
namespace {

// Integers take one optional sign and leading zeros, and must fit int64 exactly. One past either
// end, trailing blanks, fractions, hex and non-ASCII digits all yield nullopt.
TEST(DecimalText, Integers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"0", 0},
      {"-42", -42},
      {"+42", 42},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // a non-ASCII digit
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecimalText::parseInteger(c.text), c.expected) << c.text;
}

// Reals may omit digits on either side of the point. Bare exponents, inf, nan, an overflowing
// exponent such as 1e999, hex floats and a comma decimal mark are refused.
TEST(DecimalText, Reals) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"0.5", 0.5},
      {"-2", -2},
      {"+3.", 3},
      {".25", 0.25},
      {"1e-05", 1e-05},
      {"2.5E3", 2500},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"e5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecimalText::parseReal(c.text), c.expected) << c.text;
}

// Whole values get a trailing .0 so they read as reals. Small and huge values use exponent form
// with the fewest digits that round-trip.
TEST(DecimalText, ShortestRealAlwaysShowsAFraction) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1920, "1920.0"},
      {-1080, "-1080.0"},
      {0, "0.0"},
      {0.5, "0.5"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-05, "1e-05"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecimalText::shortestReal(c.value), c.text);
}

}  // namespace
}  // namespace lumivane
