/*
 * Checks the WireSyntax primitives shared by the message parsers and builders. These are strict
 * integer parsing for four integer types, reading and writing decimal reals, splitting a body into
 * space-separated fields, framing a message with its NUL terminator, and checking hex digits.
 */
#include "core/wire/WireSyntax.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace lumivane {
namespace {

using namespace WireSyntax;
using std::nullopt;

// One grammar serves all four parsers: an optional single sign followed by ASCII decimal digits,
// with leading zeros allowed. The value must then fit the receiving type, so 2147483648 fails
// int32 but not uint32. The unsigned parsers refuse a negative value, except -0, which reads as 0.
TEST(WireSyntaxIntegers, FollowTheGrammarAndTheRangeOfEachReceivingType) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> i32;
    std::optional<std::uint32_t> u32;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
  } cases[] = {
      {"0", 0, 0u, 0, 0u},
      {"42", 42, 42u, 42, 42u},
      {"+42", 42, 42u, 42, 42u},
      {"-42", -42, nullopt, -42, nullopt},
      {"-0", 0, 0u, 0, 0u},
      {"007", 7, 7u, 7, 7u},
      {"2147483647", 2147483647, 2147483647u, 2147483647, 2147483647u},
      {"2147483648", nullopt, 2147483648u, 2147483648, 2147483648u},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), nullopt, -2147483648LL, nullopt},
      {"-2147483649", nullopt, nullopt, -2147483649LL, nullopt},
      {"4294967295", nullopt, 4294967295u, 4294967295LL, 4294967295u},
      {"4294967296", nullopt, nullopt, 4294967296LL, 4294967296u},
      {"9223372036854775807", nullopt, nullopt, std::numeric_limits<std::int64_t>::max(),
       9223372036854775807u},
      {"-9223372036854775808", nullopt, nullopt, std::numeric_limits<std::int64_t>::min(), nullopt},
      {"9223372036854775808", nullopt, nullopt, nullopt, 9223372036854775808u},
      {"18446744073709551615", nullopt, nullopt, nullopt,
       std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", nullopt, nullopt, nullopt, nullopt},
      {"99999999999999999999999", nullopt, nullopt, nullopt, nullopt},
      // not integers
      {"", nullopt, nullopt, nullopt, nullopt},
      {"+", nullopt, nullopt, nullopt, nullopt},
      {"-", nullopt, nullopt, nullopt, nullopt},
      {"+-1", nullopt, nullopt, nullopt, nullopt},
      {" 1", nullopt, nullopt, nullopt, nullopt},
      {"1 ", nullopt, nullopt, nullopt, nullopt},
      {"1.0", nullopt, nullopt, nullopt, nullopt},
      {"1e3", nullopt, nullopt, nullopt, nullopt},
      {"0x10", nullopt, nullopt, nullopt, nullopt},
      {"\xD9\xA3", nullopt, nullopt, nullopt, nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInt32(c.text), c.i32) << c.text;
    EXPECT_EQ(parseUInt32(c.text), c.u32) << c.text;
    EXPECT_EQ(parseInt64(c.text), c.i64) << c.text;
    EXPECT_EQ(parseUInt64(c.text), c.u64) << c.text;
  }
}

// A literal needs at least one digit before or after the optional point, and an exponent needs
// digits after its optional sign. A value too small to represent becomes zero, while one too large
// is refused.
TEST(WireSyntaxReals, AcceptAnyDecimalLiteralAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0.5", 0.5},
      {"2", 2.0},
      {"2.0", 2.0},
      {"-3", -3.0},
      {"+3.25", 3.25},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"1e-05", 1e-05},
      {"1E5", 1e5},
      {"1.5e+3", 1500.0},
      {"1.e2", 100.0},
      {"0.3333333333333333", 1.0 / 3.0},
      {"1e-400", 0.0},  // too small: zero
      {"0.000001e-320", 0.0},
      {"1e400", nullopt},  // too large
      {"", nullopt},
      {".", nullopt},
      {"-", nullopt},
      {"e5", nullopt},
      {"1e", nullopt},
      {"1e+", nullopt},
      {"1.5.2", nullopt},
      {"1,5", nullopt},
      {" 1", nullopt},
      {"1 ", nullopt},
      {"inf", nullopt},
      {"-infinity", nullopt},
      {"nan", nullopt},
      {"0x1p3", nullopt},
      {"++1", nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseReal(c.text), c.value) << c.text;
  // 1e-400 underflows to -0.0, which compares equal to 0.0, so the sign bit is checked directly.
  EXPECT_TRUE(std::signbit(*parseReal("-1e-400")));
}

// Writing uses the fewest digits that read back to the same value and adds .0 to whole numbers.
// Exponents carry a sign for positive powers and at least two digits; 1e16 stays in fixed form
// while 2.5e20 and 1e-05 use an exponent. NaN and infinity are written as 0.0, which keeps every
// written text readable by parseReal.
TEST(WireSyntaxReals, AreWrittenInTheShortestFormWithAPointOnWholeNumbers) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {2.0, "2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {-1.5e-07, "-1.5e-07"},
      {1919.0, "1919.0"},
      {-540.25, "-540.25"},
      {123456.789, "123456.789"},
      {1e16, "10000000000000000.0"},
      {0x1.0p54, "18014398509481984.0"},
      {2.5e20, "2.5e+20"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "0.0"},
      {std::numeric_limits<double>::infinity(), "0.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatReal(c.value), c.text) << c.text;
}

// The fixed seed gives the same 20000 doubles on each run. Each one is a random 64-bit pattern,
// skipped when not finite, and must come back bit for bit.
TEST(WireSyntaxReals, EveryFiniteValueReadsBackExactly) {
  std::mt19937_64 bits(7);
  int checked = 0;
  while (checked < 20000) {
    double value;
    const std::uint64_t raw = bits();
    // memcpy reinterprets the bits without breaking aliasing rules.
    std::memcpy(&value, &raw, sizeof value);
    if (!std::isfinite(value)) continue;
    ++checked;
    const std::string text = formatReal(value);
    auto back = parseReal(text);
    ASSERT_TRUE(back) << text;
    // memcmp compares bit patterns, which unlike == tells -0.0 from 0.0.
    ASSERT_EQ(std::memcmp(&*back, &value, sizeof value), 0) << text;
  }
}

// Only a single ' ' separates fields, so a tab stays inside its field and two spaces make an empty
// field. With a limit of 3, the third field keeps the rest of the text, spaces and all, and a
// shorter text simply gives fewer fields.
TEST(WireSyntaxFields, SplitAtEverySpaceKeepingEmptyFields) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(splitFields("a b c"), (V{"a", "b", "c"}));
  EXPECT_EQ(splitFields("a  b"), (V{"a", "", "b"}));
  EXPECT_EQ(splitFields(" a "), (V{"", "a", ""}));
  EXPECT_EQ(splitFields(""), (V{""}));
  EXPECT_EQ(splitFields("a\tb"), (V{"a\tb"}));
  EXPECT_EQ(splitFields("1 origin {\"a\": {\"b\": 1}}", 3),
            (V{"1", "origin", "{\"a\": {\"b\": 1}}"}));
  EXPECT_EQ(splitFields("1  x y", 3), (V{"1", "", "x y"}));
  EXPECT_EQ(splitFields("1 x", 3), (V{"1", "x"}));
}

// A NUL inside the text would end the message early on the receiving side. The first refused text
// would then arrive as a clipboard message followed by PANIC_RESET.
TEST(WireSyntaxFrame, AppendsTheTerminatorAndRefusesATextHoldingOne) {
  EXPECT_EQ(frame("PING"), std::string("PING\0", 5));
  EXPECT_EQ(frame(""), std::string("\0", 1));
  EXPECT_EQ(frame(std::string_view("CLIPBOARD_TEXT a\0PANIC_RESET", 28)), nullopt);
  EXPECT_EQ(frame(std::string_view("PING\0", 5)), nullopt);
}

// The second argument is a byte count, so 16 needs exactly 32 digits of either case. A sign is not
// a digit, and zero bytes needs the empty text.
TEST(WireSyntaxHex, NeedsExactlyTwoDigitsPerByte) {
  EXPECT_TRUE(isHex("00112233445566778899aabbccddeeff", 16));
  EXPECT_TRUE(isHex("00112233445566778899AABBCCDDEEFF", 16));
  EXPECT_FALSE(isHex("00112233445566778899aabbccddeef", 16));
  EXPECT_FALSE(isHex("00112233445566778899aabbccddeeff0", 16));
  EXPECT_FALSE(isHex("00112233445566778899aabbccddeefg", 16));
  EXPECT_FALSE(isHex("+0112233445566778899aabbccddeeff", 16));
  EXPECT_TRUE(isHex("", 0));
}

}  // namespace
}  // namespace lumivane
