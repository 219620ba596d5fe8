/*
 * Finds ids present in both the placed and the removed sets, using a sorted-set intersection that
 * relies on std::set ordering.
 */
#include "core/layout/TombstoneReconciliation.hpp"

#include <algorithm>
#include <iterator>

namespace lumivane::TombstoneReconciliation {

std::set<std::string> contradictoryTombstones(const std::set<std::string>& placedIds,
                                              const std::set<std::string>& removedIds,
                                              const std::string& selfId) {
  std::set<std::string> both;
  std::set_intersection(placedIds.begin(), placedIds.end(), removedIds.begin(), removedIds.end(),
                        std::inserter(both, both.end()));
  // Erasing the own id keeps the own tombstone out even when this machine is also placed.
  both.erase(selfId);
  return both;
}

}  // namespace lumivane::TombstoneReconciliation
