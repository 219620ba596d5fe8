#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace lumivane {

// Fills the span with unpredictable bytes; false when the source failed. Policy code is
// handed the program's random source instead of reaching for one, so that a failing source
// can be made to happen in a test and is always handled.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

}  // namespace lumivane
