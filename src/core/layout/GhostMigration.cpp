/*
 * Finds the stale ids that stand for the same host as a newly seen id. Host names are compared
 * after one trailing dot is dropped and the rest is lower-cased. An id is a ghost only when it has
 * neither a connection key nor a passed authentication. Both the host-name table and the topology
 * are searched; only the topology search skips this machine's own id.
 */
#include "core/layout/GhostMigration.hpp"

#include "core/common/Text.hpp"

namespace lumivane::GhostMigration {

std::string normalizedHostname(std::string_view hostname) {
  if (!hostname.empty() && hostname.back() == '.') hostname.remove_suffix(1);
  return Text::lowercased(hostname);
}

std::set<std::string> ghostIds(const std::string& newId, std::string_view hostname,
                               const std::string& selfId,
                               const std::map<std::string, std::string>& peerHostnames,
                               const TopologyMap& peerTopology,
                               const std::set<std::string>& connectionKeys,
                               const std::set<std::string>& authenticatedPeers) {
  std::set<std::string> ghosts;
  const std::string host = normalizedHostname(hostname);
  // A host of "" or a lone "." normalises to empty, and matching on it would sweep in every entry
  // that has no name.
  if (host.empty()) return ghosts;
  auto live = [&](const std::string& id) {
    return connectionKeys.count(id) > 0 || authenticatedPeers.count(id) > 0;
  };
  for (const auto& [id, name] : peerHostnames)
    if (id != newId && normalizedHostname(name) == host && !live(id)) ghosts.insert(id);
  for (const auto& [id, entry] : peerTopology)
    if (id != newId && id != selfId && normalizedHostname(entry.hostname) == host && !live(id))
      ghosts.insert(id);
  return ghosts;
}

}  // namespace lumivane::GhostMigration
