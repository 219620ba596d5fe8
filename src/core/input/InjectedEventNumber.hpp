#pragma once

#include <cstdint>
#include <map>

namespace lumivane {

// Event numbers for injected mouse events, so that a click's down and up belong together.
struct InjectedEventNumber {
  std::int64_t next = 1;
  std::map<int, std::int64_t> held;  // mouse button -> number of its held press

  explicit InjectedEventNumber(std::int64_t seed) : next(seed < 2 ? 1 : seed) {}
};

}  // namespace lumivane
