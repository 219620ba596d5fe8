#include "core/trust/PeerRebuildDisplay.hpp"

#include "core/trust/Fingerprint.hpp"

namespace lumivane::PeerRebuildDisplay {

std::string name(const std::string& fingerprint, const std::map<std::string, std::string>& pinned,
                 const std::map<std::string, std::string>& hostnames) {
  for (const auto& [peerId, pin] : pinned) {
    if (pin != fingerprint) continue;
    auto host = hostnames.find(peerId);
    if (host != hostnames.end() && !host->second.empty()) return host->second;
    break;
  }
  return Fingerprint::abbreviated(fingerprint);
}

}  // namespace lumivane::PeerRebuildDisplay
