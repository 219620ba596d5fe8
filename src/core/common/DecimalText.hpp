#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::DecimalText {

// An optional "+" or "-" followed by ASCII digits only, within the 64-bit signed range.
std::optional<std::int64_t> parseInteger(std::string_view text);

// A finite decimal floating-point literal with an optional sign and exponent ("0.5", "-2",
// "1e-05", "+3."). Words such as "inf" or "nan" and hexadecimal forms are refused.
std::optional<double> parseReal(std::string_view text);

// The shortest decimal form that reads back to the same value, always with a fractional part
// or an exponent: 1920.0, -0.5, 0.3333333333333333, 1e-05, 1.7976931348623157e+308.
std::string shortestReal(double value);

}  // namespace lumivane::DecimalText
