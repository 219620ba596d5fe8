/*
 * Holds the dial rules. A port must lie in 1024–65535, and an address must be none of loopback,
 * multicast, unspecified or broadcast; isDialable needs both.
 */
#include "core/discovery/DialGuard.hpp"

namespace lumivane::DialGuard {

bool isAllowedPort(int port) {
  return port >= minPort && port <= maxPort;
}

bool isAllowedAddress(bool isLoopback, bool isMulticast, bool isUnspecified, bool isBroadcast) {
  return !isLoopback && !isMulticast && !isUnspecified && !isBroadcast;
}

bool isDialable(int port, bool isLoopback, bool isMulticast, bool isUnspecified, bool isBroadcast) {
  return isAllowedPort(port) &&
         isAllowedAddress(isLoopback, isMulticast, isUnspecified, isBroadcast);
}

bool isAllowedAddress(const IpAddress& address) {
  // An address with no mapped IPv4 form is judged as it stands.
  const IpAddress a = address.mappedV4().value_or(address);
  return isAllowedAddress(a.isLoopback(), a.isMulticast(), a.isUnspecified(), a.isBroadcast());
}

}  // namespace lumivane::DialGuard
