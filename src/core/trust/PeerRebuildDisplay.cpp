/*
 * Chooses display names for listed certificates and limits how many unpinned ones the list holds.
 * Pins map peer ids to fingerprints, so finding a fingerprint means scanning the map's values.
 */
#include "core/trust/PeerRebuildDisplay.hpp"

#include "core/trust/Fingerprint.hpp"

namespace lumivane::PeerRebuildDisplay {

std::string name(const std::string& fingerprint, const std::map<std::string, std::string>& pinned,
                 const std::map<std::string, std::string>& hostnames) {
  for (const auto& [peerId, pin] : pinned) {
    if (pin != fingerprint) continue;
    auto host = hostnames.find(peerId);
    if (host != hostnames.end() && !host->second.empty()) return host->second;
    // Only the first pin with this fingerprint, in peer-id order, is consulted. A missing or empty
    // host name falls back to the abbreviation.
    break;
  }
  return Fingerprint::abbreviated(fingerprint);
}

namespace {
bool isPinned(const std::string& fingerprint, const std::map<std::string, std::string>& pinned) {
  for (const auto& [id, pin] : pinned)
    if (pin == fingerprint) return true;
  return false;
}
}  // namespace

bool mayList(const std::string& fingerprint, const std::map<std::string, std::string>& listed,
             const std::map<std::string, std::string>& pinned) {
  if (listed.contains(fingerprint) || isPinned(fingerprint, pinned)) return true;
  std::size_t unpinned = 0;
  for (const auto& [listedFingerprint, name] : listed)
    if (!isPinned(listedFingerprint, pinned)) ++unpinned;
  // listed is keyed by fingerprint. With 16 unpinned entries already present, a new unpinned one
  // is refused.
  return unpinned < maxUnpinnedEntries;
}

}  // namespace lumivane::PeerRebuildDisplay
