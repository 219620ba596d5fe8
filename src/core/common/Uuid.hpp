#pragma once

#include <cstdint>
#include <string>

namespace lumivane::Uuid {

// A version-4 UUID's standard text form, upper-case: 8-4-4-4-12 hexadecimal digits.
std::string format(std::uint64_t high, std::uint64_t low);

}  // namespace lumivane::Uuid
