#pragma once

#include <string_view>

#include "core/common/IpAddress.hpp"

namespace lumivane::DialGuard {

// Where a discovered peer may make this copy connect: never to a privileged port, nor to an
// address that is not a real remote host.
inline constexpr int minPort = 1024;
inline constexpr int maxPort = 65535;

bool isAllowedPort(int port);
bool isAllowedAddress(bool isLoopback, bool isMulticast, bool isUnspecified, bool isBroadcast);
bool isDialable(int port, bool isLoopback, bool isMulticast, bool isUnspecified, bool isBroadcast);

// The address rule applied to a parsed address. An IPv4-mapped IPv6 address is judged by the
// IPv4 host it reaches, so ::ffff:127.0.0.1 counts as loopback.
bool isAllowedAddress(const IpAddress& address);

// Of two copies only the one with the greater identifier dials on discovery; identifiers
// compare as plain texts.
inline bool dialsOnDiscovery(std::string_view peerId, std::string_view deviceId) {
  return peerId < deviceId;
}

}  // namespace lumivane::DialGuard
