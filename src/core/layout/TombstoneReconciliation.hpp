#pragma once

#include <set>
#include <string>

namespace lumivane::TombstoneReconciliation {

// Peers that are both placed and tombstoned; the placed entry is the one to keep. This
// machine's own tombstone is never among them: it marks a deliberate removal.
std::set<std::string> contradictoryTombstones(const std::set<std::string>& placedIds,
                                              const std::set<std::string>& removedIds,
                                              const std::string& selfId);

}  // namespace lumivane::TombstoneReconciliation
