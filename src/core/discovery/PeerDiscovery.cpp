/*
 * Reduces a complete browse result set to every advertised identifier and the results to dial.
 * Identifiers are taken from instance names with one collision suffix removed.
 */
#include "core/discovery/PeerDiscovery.hpp"

#include "core/discovery/InterfaceAllowlist.hpp"
#include "core/discovery/ServiceInstanceName.hpp"

namespace lumivane::PeerDiscovery {

Plan plan(const std::vector<Sighting>& results, const std::string& deviceId,
          const std::set<std::string>& allowedInterfaces) {
  Plan p;
  for (std::size_t i = 0; i < results.size(); ++i) {
    std::string id = ServiceInstanceName::peerId(results[i].instanceName);
    // Recorded before the self and allow-list checks, so this copy and peers on disallowed
    // interfaces still count as advertised. Results are not merged, so "abc" and "abc (2)" both go
    // to dial as "abc".
    p.advertisedPeerIds.insert(id);
    if (id == deviceId) continue;
    if (!InterfaceAllowlist::allowsAnyOf(results[i].interfaces, allowedInterfaces)) continue;
    p.dial.push_back({i, std::move(id)});
  }
  return p;
}

}  // namespace lumivane::PeerDiscovery
