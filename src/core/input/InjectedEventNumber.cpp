/*
 * Hands out increasing numbers from `next`; press stores one per button in `held`, so current and
 * release return that same number until the release.
 */
#include "core/input/InjectedEventNumber.hpp"

namespace lumivane {

std::int64_t InjectedEventNumber::press(int button) {
  const std::int64_t number = next++;
  held[button] = number;
  return number;
}

std::int64_t InjectedEventNumber::current(int button) const {
  auto found = held.find(button);
  return found == held.end() ? 0 : found->second;
}

std::int64_t InjectedEventNumber::release(int button) {
  if (auto found = held.find(button); found != held.end()) {
    const std::int64_t number = found->second;
    held.erase(found);
    return number;
  }
  // With no press held, the up takes an unused number.
  return next++;
}

}  // namespace lumivane
