#pragma once

#include <cstdint>
#include <span>

namespace lumivane {

// Source of randomness for identifiers, tags and challenges, injected so tests are
// repeatable and can make it fail.
class Random {
 public:
  virtual ~Random() = default;
  virtual std::uint64_t next() = 0;

  // Fills `out` with unpredictable bytes. False when the source failed: then `out` holds
  // nothing usable and whatever needed secrecy must not go ahead.
  [[nodiscard]] virtual bool fill(std::span<std::uint8_t> out) = 0;

  // Uniform in [0, bound) without modulo bias; bound must be positive.
  std::uint64_t below(std::uint64_t bound) {
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    std::uint64_t r;
    do
      r = next();
    while (r >= limit);
    return r % bound;
  }
};

}  // namespace lumivane
