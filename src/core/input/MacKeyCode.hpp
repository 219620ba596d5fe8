#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace lumivane {

// A key code as a macOS sender writes it, when it fits the platform's 16-bit key-code width.
// Wider codes name no key; the caller drops the message.
constexpr std::optional<std::uint16_t> macKeyCode(std::uint32_t wireKeyCode) {
  if (wireKeyCode > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(wireKeyCode);
}

}  // namespace lumivane
