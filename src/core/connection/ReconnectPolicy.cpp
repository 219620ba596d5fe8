/*
 * Works out when and whether to redial a lost peer. The wait comes from the schedule, the cap or
 * the slow poll, chosen by time since the first drop and attempt count. Only the copy whose
 * identifier is greater redials before the grace runs out.
 */
#include "core/connection/ReconnectPolicy.hpp"

#include "core/discovery/DialGuard.hpp"

namespace lumivane::ReconnectPolicy {

std::optional<double> nextDelay(std::int64_t attempt, double elapsedSinceFirstDrop,
                                bool stillAdvertised) {
  if (elapsedSinceFirstDrop > deadline) {
    if (stillAdvertised) return slowPollInterval;
    return std::nullopt;
  }
  // Attempt 2 waits 10 s and attempt 4 or later waits 30 s, so indices 0 to 3 are the only ones
  // read; a negative attempt counts as the first.
  if (attempt > 3) return backoffCap;
  if (attempt < 0) attempt = 0;
  return backoffSchedule[static_cast<std::size_t>(attempt)];
}

bool mayRedial(std::string_view peerId, std::string_view deviceId, double elapsedSinceFirstDrop) {
  return DialGuard::dialsOnDiscovery(peerId, deviceId) || elapsedSinceFirstDrop >= lowerIdGrace;
}

}  // namespace lumivane::ReconnectPolicy
