#pragma once

#include <string>

namespace lumivane::DuplicateConnection {

// Which of two connections between this copy and one peer survives. Both copies must pick the
// same one, whatever order they saw the two in, or each cancels the one the other kept and
// both end with none. So when the two were dialled from opposite sides, the one the greater
// identifier dialled survives, as the greater identifier is the one that dials on discovery;
// when both were dialled from the same side, the newer replaces a stale one.
inline bool newcomerSurvives(bool newcomerWasAccepted, bool existingWasAccepted,
                             const std::string& peerId, const std::string& deviceId) {
  if (newcomerWasAccepted == existingWasAccepted) return true;
  const bool peerIsGreater = peerId > deviceId;
  return newcomerWasAccepted ? peerIsGreater : !peerIsGreater;
}

}  // namespace lumivane::DuplicateConnection
