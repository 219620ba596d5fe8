#pragma once

#include <cstdint>
#include <string>

namespace lumivane {

class Connection;  // a TLS connection to a peer
class Listener;    // the TLS listener
class Browser;     // the service browser

// Where a peer can be reached: a discovered service, or a host and port.
struct Endpoint {
  std::string serviceName;
  std::string host;
  std::uint16_t port = 0;
  std::string interfaceName;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

}  // namespace lumivane
