/*
 * Answers host, operating system, process and network-interface queries from POSIX and Linux
 * calls, and supplies random bytes from getrandom. hostName, osName, osVersion and
 * interfaceAddresses fall back to a fixed value or an empty result when their system call fails.
 * SystemRandom::next is built on fill, so both follow the same retry rules.
 */
#include "platform/linux/LinuxSystem.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <span>
#include <stdexcept>

#include "core/common/IpAddress.hpp"

namespace lumivane::linux_platform {

std::string LinuxSystemInfo::hostName() const {
  // The buffer is zeroed and is one byte larger than the size passed to gethostname, so the result
  // stays null-terminated even when the name is cut short.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::string LinuxSystemInfo::osName() const {
  utsname u{};
  return ::uname(&u) == 0 ? u.sysname : "Linux";
}

std::string LinuxSystemInfo::osVersion() const {
  utsname u{};
  return ::uname(&u) == 0 ? u.release : "";
}

std::int64_t LinuxSystemInfo::processId() const {
  return ::getpid();
}

std::vector<InterfaceAddress> LinuxSystemInfo::interfaceAddresses() const {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || !ifa->ifa_name) continue;
    const int family = ifa->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    // Loopback is skipped by its interface name only.
    if (std::string_view(ifa->ifa_name) == "lo") continue;

    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(ifa->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    std::string address(host);
    // This drops an IPv6 scope suffix, so "fe80::1%eth0" becomes "fe80::1". Text without a '%' is
    // kept whole.
    address = address.substr(0, address.find('%'));

    // Without a netmask the address counts as a single host: 32 bits for IPv4 and 128 for IPv6.
    int prefix = family == AF_INET ? 32 : 128;
    if (ifa->ifa_netmask) {
      if (family == AF_INET) {
        const auto& mask = reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr;
        prefix = prefixLength(std::span(reinterpret_cast<const std::uint8_t*>(&mask), 4));
      } else {
        const auto& mask = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_netmask)->sin6_addr;
        prefix = prefixLength(std::span(reinterpret_cast<const std::uint8_t*>(&mask), 16));
      }
    }
    out.push_back({ifa->ifa_name, std::move(address), (ifa->ifa_flags & IFF_UP) != 0, prefix});
  }
  ::freeifaddrs(list);
  return out;
}

bool SystemRandom::fill(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // getrandom may return fewer bytes than asked for, so each call continues where the last one
    // ended. An empty span returns true without any call.
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint64_t SystemRandom::next() {
  std::uint8_t bytes[sizeof(std::uint64_t)];
  if (!fill(bytes)) throw std::runtime_error("getrandom failed");
  std::uint64_t value = 0;
  // Bytes are taken most significant first, so bytes 01 02 … 08 give 0x0102030405060708.
  for (std::uint8_t b : bytes)
    value = value << 8 | b;
  return value;
}

}  // namespace lumivane::linux_platform
