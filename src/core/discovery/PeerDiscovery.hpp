#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace lumivane::PeerDiscovery {

// One browse result: the instance name as advertised and the interfaces it was seen on.
struct Sighting {
  std::string instanceName;
  std::vector<std::string> interfaces;
};

struct Plan {
  // Every identifier currently advertised, this copy's own included.
  std::set<std::string> advertisedPeerIds;
  // The results to hand to dialling, by index into the results, with their peer identifiers:
  // every other copy seen on an allowed interface (or on no known interface).
  struct Dial {
    std::size_t index;
    std::string peerId;
    friend bool operator==(const Dial&, const Dial&) = default;
  };
  std::vector<Dial> dial;
};

// What a complete browse result set means. Who of two copies actually dials is decided later,
// when the dial is attempted.
Plan plan(const std::vector<Sighting>& results, const std::string& deviceId,
          const std::set<std::string>& allowedInterfaces);

}  // namespace lumivane::PeerDiscovery
