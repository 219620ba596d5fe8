#pragma once

#include <map>
#include <string>

namespace lumivane::PeerRebuildDisplay {

// The name the menu shows for a peer that speaks an old passphrase protocol: the host name of
// the first peer pinned to that fingerprint, when one is known and not empty, otherwise the
// fingerprint's first 8 characters and "…".
std::string name(const std::string& fingerprint, const std::map<std::string, std::string>& pinned,
                 const std::map<std::string, std::string>& hostnames);

}  // namespace lumivane::PeerRebuildDisplay
