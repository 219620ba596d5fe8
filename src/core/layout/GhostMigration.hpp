#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/layout/TopologyEntry.hpp"

// A machine whose device id changed comes back under a new id while its old one lingers in
// the tables; these decide which old ids are such ghosts.
namespace lumivane::GhostMigration {

// One trailing "." dropped, then lower-cased, so "Studio.local." and "studio.local" match.
std::string normalizedHostname(std::string_view hostname);

// The ids that stand for the same host as `newId` (`hostname`) and are not live: known by
// that host name, or placed under it (never this machine's own id), with neither a
// connection nor a passed authentication. Nothing when the host name normalises to nothing.
std::set<std::string> ghostIds(const std::string& newId, std::string_view hostname,
                               const std::string& selfId,
                               const std::map<std::string, std::string>& peerHostnames,
                               const TopologyMap& peerTopology,
                               const std::set<std::string>& connectionKeys,
                               const std::set<std::string>& authenticatedPeers);

}  // namespace lumivane::GhostMigration
