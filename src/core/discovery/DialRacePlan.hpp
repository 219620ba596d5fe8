#pragma once

#include <cstddef>
#include <cstdint>

namespace lumivane::DialRacePlan {

// A dial races a peer's candidate addresses, starting one attempt every 0.7 s; the first to
// become ready wins. Staggering gives the best-ranked address a head start without letting a
// dead one hold the others up.
inline constexpr double attemptSpacing = 0.7;
// How long a service's resolution may take.
inline constexpr double resolveTimeout = 3.0;
// Race time-outs for ranked addresses, and for a service endpoint the transport resolves itself.
inline constexpr double rankedTimeout = 3.0;
inline constexpr double fallbackTimeout = 10.0;

inline double startDelay(std::size_t index) {
  return static_cast<double>(index) * attemptSpacing;
}

// Seconds from the race's start to its deadline: the last attempt gets the whole time-out.
inline double deadline(double timeout, std::size_t candidateCount) {
  const double extra = candidateCount > 0 ? static_cast<double>(candidateCount - 1) : 0.0;
  return timeout + extra * attemptSpacing;
}

inline std::int64_t wholeSeconds(double seconds) {
  return static_cast<std::int64_t>(seconds);
}

}  // namespace lumivane::DialRacePlan
