#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumivane {

// One address of one network interface of this machine.
struct InterfaceAddress {
  std::string name;     // kernel interface name, such as "eth0"
  std::string address;  // numeric text, without any "%" scope
  bool isUp = false;
  int prefixLength = 0;  // bits of the netmask; the whole address when there is none
  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// What the process knows about itself and the machine it runs on.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  virtual std::string hostName() const = 0;
  // "Linux", and the kernel release such as "6.1.0-18-amd64".
  virtual std::string osName() const = 0;
  virtual std::string osVersion() const = 0;
  // Every argument after the program name.
  virtual std::vector<std::string> arguments() const = 0;
  virtual std::int64_t processId() const = 0;
  // Every IPv4 and IPv6 address of every interface but the loopback, in the system's order.
  virtual std::vector<InterfaceAddress> interfaceAddresses() const = 0;
};

}  // namespace lumivane
