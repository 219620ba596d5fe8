/*
 * Parses and formats the text of wire messages. It frames a message with a zero-byte terminator,
 * splits fields on single spaces, parses integers and reals strictly, and writes reals as text
 * that reads back to the same value. Integer text goes through parseMagnitude, which builds an
 * unsigned 64-bit magnitude with an overflow check, and then parseInteger narrows it to the target
 * type. parseReal checks the decimal grammar itself before from_chars reads the text, and calls
 * decimalMagnitude only when from_chars reports out of range. formatReal rewrites the scientific
 * output of to_chars into plain or exponent form, and none of the functions keep state between
 * calls.
 */
#include "core/wire/WireSyntax.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace lumivane::WireSyntax {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Sign and magnitude of an integer text; nothing when the grammar does not hold or the
// magnitude does not fit in 64 bits.
struct SignedMagnitude {
  bool negative;
  // Unsigned, so that 2^63, the magnitude of the lowest int64, still fits before narrowing.
  std::uint64_t magnitude;
};

// Empty text or a lone sign has no digits and is refused, as is any character other than a digit
// after the optional sign.
std::optional<SignedMagnitude> parseMagnitude(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The check runs before the multiply, so the result never wraps. With magnitude
    // 1844674407370955161, digit 5 gives exactly UINT64_MAX and is kept, while digit 6 exceeds
    // (max - 6) / 10 and is refused.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return SignedMagnitude{negative, magnitude};
}

// Narrows the 64-bit sign and magnitude to T, refusing any value outside T's range instead of
// wrapping it.
template <class T>
std::optional<T> parseInteger(std::string_view text) {
  auto parsed = parseMagnitude(text);
  if (!parsed) return std::nullopt;
  const std::uint64_t magnitude = parsed->magnitude;
  if (!parsed->negative) {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(magnitude);
  }
  // Checked before the signedness split, so "-0" gives zero even for unsigned types.
  if (magnitude == 0) return T{0};
  if constexpr (std::numeric_limits<T>::is_signed) {
    // |min| is max + 1
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
    if (magnitude > limit) return std::nullopt;
    // Returned directly because negating a magnitude of 2^63 through int64 would not fit.
    if (magnitude == limit) return std::numeric_limits<T>::min();
    // Here magnitude is below the limit, so the int64 negation fits, and so does the narrowing to
    // T.
    return static_cast<T>(-static_cast<std::int64_t>(magnitude));
  } else {
    // An unsigned type takes no negative value except the zero handled above.
    return std::nullopt;
  }
}

// The power of ten of the first significant digit of a literal that has already been checked,
// used only to tell underflow from overflow.
std::int64_t decimalMagnitude(std::string_view mantissa, std::int64_t exponent) {
  // Finds the decimal exponent of the first nonzero digit. For "0.005" with exponent 0, position
  // starts at 0 and each of the three zeros lowers it, giving -3; for ".5" it starts at -1 and
  // stays there.
  const auto point = mantissa.find('.');
  const std::size_t integerDigits = point == std::string_view::npos ? mantissa.size() : point;
  std::int64_t position = static_cast<std::int64_t>(integerDigits) - 1;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    --position;
  }
  return position + exponent;
}

}  // namespace

std::optional<std::string> frame(std::string_view message) {
  // A terminator inside the text is refused here because the receiver splits on it.
  if (message.find(DELIMITER) != std::string_view::npos) return std::nullopt;
  std::string bytes;
  bytes.reserve(message.size() + 1);
  bytes.append(message);
  bytes.push_back(DELIMITER);
  return bytes;
}

std::vector<std::string_view> splitFields(std::string_view text) {
  return splitFields(text, std::numeric_limits<std::size_t>::max());
}

std::vector<std::string_view> splitFields(std::string_view text, std::size_t maxParts) {
  std::vector<std::string_view> fields;
  // A limit of zero is the only case that gives no fields at all.
  if (maxParts == 0) return fields;
  std::size_t start = 0;
  // Stops one short of the limit, so the last part keeps its spaces: "a b c" with maxParts 2 gives
  // "a" and "b c".
  while (fields.size() + 1 < maxParts) {
    const auto space = text.find(' ', start);
    if (space == std::string_view::npos) break;
    fields.push_back(text.substr(start, space - start));
    start = space + 1;
  }
  // Always pushed, so a trailing space gives a trailing empty field.
  fields.push_back(text.substr(start));
  return fields;
}

std::optional<std::int32_t> parseInt32(std::string_view text) {
  return parseInteger<std::int32_t>(text);
}
std::optional<std::uint32_t> parseUInt32(std::string_view text) {
  return parseInteger<std::uint32_t>(text);
}
std::optional<std::int64_t> parseInt64(std::string_view text) {
  return parseInteger<std::int64_t>(text);
}
std::optional<std::uint64_t> parseUInt64(std::string_view text) {
  return parseInteger<std::uint64_t>(text);
}

std::optional<double> parseReal(std::string_view text) {
  // Check the grammar here: from_chars alone would take "inf", "nan" and a prefix of "1x".
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  const std::string_view number = rest;  // what from_chars reads: no leading "+"
  std::size_t i = 0;
  std::size_t digits = 0;
  // Digits are counted on both sides of the point, so "5." and ".5" pass but "." and "-" alone are
  // refused.
  while (i < rest.size() && isDigit(rest[i]))
    ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && isDigit(rest[i]))
      ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  // The mantissa holds neither the sign nor the exponent, which is what decimalMagnitude expects.
  const std::string_view mantissa = rest.substr(0, i);
  std::int64_t exponent = 0;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
      negativeExponent = rest[i] == '-';
      ++i;
    }
    std::size_t exponentDigits = 0;
    while (i < rest.size() && isDigit(rest[i])) {
      // Accumulation stops once the value reaches 100000, so the exponent stays bounded and cannot
      // overflow.
      if (exponent < 100000) exponent = exponent * 10 + (rest[i] - '0');  // saturates; sign only
      ++i, ++exponentDigits;
    }
    // An "e" with no digits after it, as in "1e" or "1e+", is refused.
    if (exponentDigits == 0) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  }
  // Any trailing character left after the exponent, such as the "x" in "1x", refuses the whole
  // text.
  if (i != rest.size()) return std::nullopt;

  // A leading "-" is part of what from_chars reads; a "+" is not.
  const char* first = negative ? text.data() + (text.size() - number.size() - 1) : number.data();
  double value = 0;
  auto [end, error] = std::from_chars(first, number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // "1e-400" has magnitude -400 and reads as 0.0 ("-1e-400" as -0.0), while "1e400" has
    // magnitude 400 and is refused.
    if (decimalMagnitude(mantissa, exponent) < 0) return negative ? -0.0 : 0.0;
    return std::nullopt;
  }
  // Also requires that from_chars consumed the whole number, so it cannot read less text than the
  // grammar check above accepted.
  if (error != std::errc{} || end != number.data() + number.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string formatReal(double value) {
  if (!std::isfinite(value)) return "0.0";
  // Shortest round-trip digits in scientific form: "-d.ddde±XX".
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc{}) return "0.0";
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));

  std::string out;
  // Taken off first so that the digit and exponent handling below only sees the magnitude.
  if (sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  // Parses the exponent text of the to_chars output, where stoi reads "+02" as 2 and "-05" as -5.
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));

  const double magnitude = std::fabs(value);
  // Zero stays in plain form; 1e-05 has exponent -5 and takes this branch, giving "1e-05".
  if (magnitude != 0 && (exponent < -4 || magnitude > 0x1.0p54)) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int absExponent = exponent < 0 ? -exponent : exponent;
    // Pads one-digit exponents to two, as in "e+20" and "e-05".
    if (absExponent < 10) out.push_back('0');
    out += std::to_string(absExponent);
    return out;
  }
  // 0.5 arrives as digits "5" with exponent -1 and becomes "0." then no zeros then "5"; 0.005 gets
  // two zeros after the point.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // For 123.45, the digits are "12345" and the exponent is 2, so 3 digits go before the point,
  // giving "123.45".
  const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  // For 2.0, the digits are "2" and the exponent is 0, giving "2" + ".0". For 1e15, the output is
  // 1 followed by 15 padded zeros and then ".0".
  if (digits.size() <= integerDigits) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, integerDigits);
    out.push_back('.');
    out.append(digits, integerDigits);
  }
  return out;
}

std::int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is one above INT64_MAX, so values from it upward clamp, while -2^63 is exact and passes
  // through the cast.
  if (value >= 0x1.0p63) return std::numeric_limits<std::int64_t>::max();
  if (value < -0x1.0p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

bool isHex(std::string_view text, std::size_t bytes) {
  // The length is checked first: for 4 bytes the text must be exactly 8 digits.
  if (text.size() != 2 * bytes) return false;
  for (char c : text)
    if (!isHexDigit(c)) return false;
  return true;
}

}  // namespace lumivane::WireSyntax
