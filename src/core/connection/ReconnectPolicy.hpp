#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivane::ReconnectPolicy {

// A lost peer is redialled quickly at first, then every half minute; past the deadline only
// while it is still advertised, once a minute.
inline constexpr std::array<double, 4> backoffSchedule = {2, 5, 10, 20};
inline constexpr double backoffCap = 30;
inline constexpr double deadline = 600;
inline constexpr double slowPollInterval = 60;
// How long the copy with the lower identifier leaves the first redial to the other side.
inline constexpr double lowerIdGrace = 12.0;

// The wait before redial `attempt` (0 for the first); nothing when the peer is to be given up.
std::optional<double> nextDelay(std::int64_t attempt, double elapsedSinceFirstDrop,
                                bool stillAdvertised);

// Whether a redial may go out now: at once when this copy dials first (the peer's identifier
// is less than ours), otherwise only after the grace.
bool mayRedial(std::string_view peerId, std::string_view deviceId, double elapsedSinceFirstDrop);

}  // namespace lumivane::ReconnectPolicy
