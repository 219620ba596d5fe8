/*
 * Formats two 64-bit halves as an upper-case UUID after forcing the version nibble to 4 and the
 * top two bits of the low half to binary 10.
 */
#include "core/common/Uuid.hpp"

#include <cstdio>

namespace lumivane::Uuid {

std::string format(std::uint64_t high, std::uint64_t low) {
  high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // RFC 4122 variant
  // Thirty-six characters plus the terminating null.
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return buf;
}

}  // namespace lumivane::Uuid
