/*
 * Chooses which stored identity fingerprint to present: the last-used one if it is still offered,
 * else the smallest by string comparison, none for an empty list.
 */
#include "core/trust/TlsIdentitySelection.hpp"

#include <algorithm>

namespace lumivane::TlsIdentitySelection {

std::optional<std::string> pick(const std::vector<std::string>& candidates,
                                const std::optional<std::string>& lastUsed) {
  if (candidates.empty()) return std::nullopt;
  if (lastUsed && std::find(candidates.begin(), candidates.end(), *lastUsed) != candidates.end())
    return lastUsed;
  return *std::min_element(candidates.begin(), candidates.end());
}

}  // namespace lumivane::TlsIdentitySelection
