#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::DialCandidateRanking {

// One address of this machine.
struct LocalAddress {
  std::string name;     // interface name
  std::string address;  // numeric text without a "%" scope
  int prefixLength = 0;
  friend bool operator==(const LocalAddress&, const LocalAddress&) = default;
};

// Direct peer-to-peer wireless links: another edition's peer may list addresses on them, but
// they cannot be reached from here.
inline constexpr std::array<std::string_view, 2> peerToPeerInterfaces = {"awdl0", "llw0"};

// Orders a peer's resolved address texts by how likely they are to be reachable from this
// machine's interfaces, dropping unparsable texts, peer-to-peer scopes and repeats:
//   0 - IPv6 link-local scoped to one of our interfaces,
//   1 - inside the subnet of one of our addresses,
//   2 - a public address, or a private one in a range we also have an address in,
//   3 - link-local without a usable scope, or a private range we have no address in.
// Equal tiers keep their input order.
std::vector<std::string> rank(const std::vector<std::string>& candidates,
                              const std::vector<LocalAddress>& local);

// The tier `rank` gives one candidate text; -1 when it would be dropped.
int tier(std::string_view candidate, const std::vector<LocalAddress>& local);

// The address texts worth dialling for a resolution, best first: nothing for a port below
// the guard's minimum, otherwise the ranked texts that parse as addresses the guard allows.
std::vector<std::string> dialableAddresses(const std::vector<std::string>& addresses, int port,
                                           const std::vector<LocalAddress>& local);

}  // namespace lumivane::DialCandidateRanking
