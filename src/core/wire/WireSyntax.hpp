#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::WireSyntax {

// The terminator of every message on the wire: one zero byte, not a newline.
inline constexpr char DELIMITER = '\0';

// The bytes that carry one message: its text and the terminator. Nothing when the text itself
// holds a terminator, which would make it arrive as two messages, the second one chosen by
// whoever wrote the text.
std::optional<std::string> frame(std::string_view message);

// Fields are separated by exactly one space and empty fields are kept: "a  b" is "a", "", "b";
// an empty text is one empty field.
std::vector<std::string_view> splitFields(std::string_view text);

// As splitFields, but into at most `maxParts` parts, the last one holding the rest of the text.
std::vector<std::string_view> splitFields(std::string_view text, std::size_t maxParts);

// Integers: an optional "+" or "-" and ASCII digits, nothing else, within the receiving type's
// range. "-0" reads as 0 for unsigned types too.
std::optional<std::int32_t> parseInt32(std::string_view text);
std::optional<std::uint32_t> parseUInt32(std::string_view text);
std::optional<std::int64_t> parseInt64(std::string_view text);
std::optional<std::uint64_t> parseUInt64(std::string_view text);

// Reals: any decimal floating-point literal ("2", "-.5", "1e-05", "+3.25E2"). Infinities,
// NaN and hexadecimal forms are refused: a peer's coordinates must be finite numbers. A value
// too small to represent reads as zero; one too large is refused.
std::optional<double> parseReal(std::string_view text);

// The shortest text that reads back as the same value, with ".0" on whole numbers:
// 0.5, 2.0, 0.0, 0.3333333333333333, 1e-05. Magnitudes below 1e-4 or above 2^54 are written
// with an exponent (1e-05, 2.5e+20). Non-finite values, which no peer accepts, are written
// as 0.0.
std::string formatReal(double value);

// An integer from a real by truncation toward zero, held within the 64-bit range (0 for NaN).
std::int64_t truncateToInt64(double value);

// Exactly 2 * bytes hexadecimal digits, either case.
bool isHex(std::string_view text, std::size_t bytes);

// Whether `text` starts with `prefix`; for keyword matching at the very start of a message.
inline bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace lumivane::WireSyntax
