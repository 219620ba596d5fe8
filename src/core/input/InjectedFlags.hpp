#pragma once

#include <cstdint>

namespace lumivane::InjectedFlags {

// The modifier bits of a forwarded flags word; the rest describe the sender's own event.
inline constexpr std::uint64_t modifierMask = 0xFF0000;

constexpr std::uint64_t modifiers(std::uint64_t fromForwarded) {
  return fromForwarded & modifierMask;
}

}  // namespace lumivane::InjectedFlags
