#pragma once

namespace lumivane::TrustGate {

// The trust button stays disabled this long after a request appears, so that a click meant
// for something else cannot trust a device.
inline constexpr double delaySeconds = 0.5;

inline bool isClickable(double shownAt, double now) {
  return now - shownAt >= delaySeconds;
}

}  // namespace lumivane::TrustGate
