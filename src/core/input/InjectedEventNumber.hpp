#pragma once

#include <cstdint>
#include <map>

namespace lumivane {

// Event numbers for injected mouse events, so that a button's down and up belong together.
// Buttons are numbered as the platform does: 0 left, 1 right, 2 centre.
struct InjectedEventNumber {
  // The engine draws its seed uniformly from this range, once.
  static constexpr std::int64_t minSeed = 1000;
  static constexpr std::int64_t maxSeed = 1000000;

  std::int64_t next = 1;
  std::map<int, std::int64_t> held;  // mouse button -> number of its held press

  explicit InjectedEventNumber(std::int64_t seed) : next(seed < 2 ? 1 : seed) {}

  // A fresh number, remembered as the held press of `button`.
  std::int64_t press(int button);
  // The number of the held press of `button`, or 0 when none is held.
  std::int64_t current(int button) const;
  // The number of the held press, which is then forgotten; an up without a down gets a fresh
  // number.
  std::int64_t release(int button);

  friend bool operator==(const InjectedEventNumber&, const InjectedEventNumber&) = default;
};

}  // namespace lumivane
