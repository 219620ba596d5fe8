#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivane {

// A numeric IPv4 or IPv6 address. Reads the texts the system's own address parser accepts:
// dotted quads without leading zeros, and colon groups with at most one "::" and an optional
// dotted tail. Scopes ("%en0") are not part of an address; callers split them off first.
struct IpAddress {
  enum class Family { v4, v6 };

  Family family = Family::v4;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4

  static std::optional<IpAddress> parseV4(std::string_view text);
  static std::optional<IpAddress> parseV6(std::string_view text);
  // IPv4 first, then IPv6.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

  std::size_t size() const { return family == Family::v4 ? 4 : 16; }
  std::span<const std::uint8_t> view() const { return {bytes.data(), size()}; }

  bool isUnspecified() const;
  bool isLoopback() const;
  bool isMulticast() const;
  bool isBroadcast() const;
  // fe80::/10
  bool isLinkLocalV6() const;
  // ::ffff:a.b.c.d, which reaches the IPv4 host a.b.c.d.
  std::optional<IpAddress> mappedV4() const;

  // Same family and the first `prefixLength` bits equal (clamped to 0 .. address length).
  bool sharesPrefix(const IpAddress& other, int prefixLength) const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Number of one bits of a netmask's 4 or 16 bytes; 0 for any other length.
int prefixLength(std::span<const std::uint8_t> netmask);

}  // namespace lumivane
