#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace lumivane::PeerRebuildDisplay {

// The name the menu shows for a peer that speaks an old passphrase protocol: the host name of
// the first peer pinned to that fingerprint, when one is known and not empty, otherwise the
// fingerprint's first 8 characters and "…".
std::string name(const std::string& fingerprint, const std::map<std::string, std::string>& pinned,
                 const std::map<std::string, std::string>& hostnames);

// How many certificates that no pin names the list keeps: any host can present a new one on
// every connection, and the menu has room for a few.
inline constexpr std::size_t maxUnpinnedEntries = 16;

// Whether `fingerprint` may join `listed`: always when it is there already or a pin names it,
// otherwise only while fewer than maxUnpinnedEntries unpinned certificates are listed.
bool mayList(const std::string& fingerprint, const std::map<std::string, std::string>& listed,
             const std::map<std::string, std::string>& pinned);

}  // namespace lumivane::PeerRebuildDisplay
