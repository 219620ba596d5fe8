#include "core/common/DecimalText.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace lumivane::DecimalText {

namespace {
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!isDigit(c)) return std::nullopt;
  // Parse the magnitude as unsigned so that the most negative value is representable.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parseReal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Only the characters of a decimal literal; this also keeps from_chars away from its
  // "inf", "nan" and "0x" spellings.
  std::size_t digits = 0;
  for (char c : text) {
    if (isDigit(c))
      ++digits;
    else if (c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E')
      return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string shortestReal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const double magnitude = std::fabs(value);
  char buffer[64];
  // Plain notation for ordinary magnitudes, scientific for the very small and very large.
  const bool scientific = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0);
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    scientific ? std::chars_format::scientific : std::chars_format::fixed);
  if (error != std::errc()) return "0.0";
  std::string text(buffer, end);
  if (scientific) {
    // to_chars writes "1e-05" already; the shortest mantissa never needs a trailing ".0".
    return text;
  }
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace lumivane::DecimalText
