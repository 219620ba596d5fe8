/*
 * Parses numeric IPv4 and IPv6 text into the shared 16-byte array, tagged with the family, and
 * classifies the parsed addresses. The IPv4 parser for dotted quads also reads the dotted tail of
 * an IPv6 address, which fills the last four bytes. The classification and prefix checks read only
 * the family's own bytes: 4 for IPv4, all 16 for IPv6. A netmask's prefix length comes from
 * counting its one bits.
 */
#include "core/common/IpAddress.hpp"

#include <algorithm>
#include <bit>
#include <vector>

namespace lumivane {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseQuad(std::string_view text, std::uint8_t* out) {
  int octets = 0;
  std::size_t i = 0;
  while (true) {
    // A fifth octet would start here, so extra groups fail before anything is written past out[3].
    if (octets == 4) return false;
    std::size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      // Checking after each digit keeps `value` small and refuses "256" or "1000" at once.
      if (value > 255) return false;
      ++i;
    }
    const std::size_t length = i - start;
    // An empty octet (as in "1..2" or empty text) and a leading zero (as in "01") are both
    // refused.
    if (length == 0 || (length > 1 && text[start] == '0')) return false;
    out[octets++] = static_cast<std::uint8_t>(value);
    if (i == text.size()) break;
    if (text[i] != '.') return false;
    ++i;
  }
  return octets == 4;
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

std::optional<IpAddress> IpAddress::parseV4(std::string_view text) {
  IpAddress address;
  if (!parseQuad(text, address.bytes.data())) return std::nullopt;
  return address;
}

std::optional<IpAddress> IpAddress::parseV6(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::uint16_t> head, tail;  // groups before and after "::"
  bool compressed = false;
  std::size_t i = 0;
  std::optional<std::array<std::uint8_t, 4>> dotted;

  // A leading "::" opens the compressed form, so the groups that follow fill the tail; a lone
  // leading colon is invalid.
  if (text.starts_with("::")) {
    compressed = true;
    i = 2;
  } else if (text[0] == ':') {
    return std::nullopt;
  }
  while (i < text.size()) {
    auto& groups = compressed ? tail : head;
    // A dotted tail stands for the last two groups.
    std::size_t end = text.find(':', i);
    std::string_view piece = text.substr(i, end == std::string_view::npos ? end : end - i);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      std::array<std::uint8_t, 4> quad{};
      if (!parseQuad(piece, quad.data())) return std::nullopt;
      dotted = quad;
      i = text.size();
      break;
    }
    // An empty piece comes from ":::" or a stray colon. At most four hex digits keep `value`
    // within 16 bits.
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : piece) {
      int h = hexValue(c);
      if (h < 0) return std::nullopt;
      value = static_cast<std::uint16_t>(value * 16 + h);
    }
    groups.push_back(value);
    // Stops the loop once more than eight groups have been seen, however long the text.
    if (head.size() + tail.size() > 8) return std::nullopt;
    if (end == std::string_view::npos) {
      i = text.size();
      break;
    }
    i = end + 1;
    // A second colon right after a separator is the "::"; only one is allowed per address.
    if (i < text.size() && text[i] == ':') {
      if (compressed) return std::nullopt;
      compressed = true;
      ++i;
    } else if (i == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }

  const std::size_t groupCount = head.size() + tail.size() + (dotted ? 2 : 0);
  // "::" must stand for at least one group, so the compressed form allows at most seven explicit
  // groups; without it there must be exactly eight. "::" alone gives zero groups and parses as all
  // zeros.
  if (compressed ? groupCount > 7 : groupCount != 8) return std::nullopt;

  IpAddress address;
  address.family = Family::v6;
  std::size_t at = 0;
  for (auto g : head) {
    address.bytes[at++] = static_cast<std::uint8_t>(g >> 8);
    address.bytes[at++] = static_cast<std::uint8_t>(g & 0xFF);
  }
  at = 16 - 2 * tail.size() - (dotted ? 4 : 0);
  for (auto g : tail) {
    address.bytes[at++] = static_cast<std::uint8_t>(g >> 8);
    address.bytes[at++] = static_cast<std::uint8_t>(g & 0xFF);
  }
  if (dotted) std::copy(dotted->begin(), dotted->end(), address.bytes.begin() + 12);
  return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (auto v4 = parseV4(text)) return v4;
  return parseV6(text);
}

bool IpAddress::isUnspecified() const {
  // `view()` limits the check to 4 bytes for IPv4 and 16 bytes for IPv6.
  auto b = view();
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

bool IpAddress::isLoopback() const {
  if (family == Family::v4) return bytes[0] == 127;
  // Only ::1 counts as IPv6 loopback, not an IPv4-mapped 127 address.
  for (std::size_t i = 0; i < 15; ++i)
    if (bytes[i] != 0) return false;
  return bytes[15] == 1;
}

bool IpAddress::isMulticast() const {
  if (family == Family::v4) return (bytes[0] & 0xF0) == 0xE0;
  return bytes[0] == 0xFF;
}

bool IpAddress::isBroadcast() const {
  auto b = view();
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0xFF; });
}

bool IpAddress::isLinkLocalV6() const {
  return family == Family::v6 && bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
}

std::optional<IpAddress> IpAddress::mappedV4() const {
  if (family != Family::v6) return std::nullopt;
  // The first ten bytes are zero and bytes 10 and 11 are 0xFF; the last four then form the IPv4
  // address.
  for (std::size_t i = 0; i < 10; ++i)
    if (bytes[i] != 0) return std::nullopt;
  if (bytes[10] != 0xFF || bytes[11] != 0xFF) return std::nullopt;
  return v4(bytes[12], bytes[13], bytes[14], bytes[15]);
}

bool IpAddress::sharesPrefix(const IpAddress& other, int prefixLength) const {
  if (family != other.family) return false;
  const int bits = std::clamp(prefixLength, 0, static_cast<int>(size() * 8));
  const int whole = bits / 8;
  for (int i = 0; i < whole; ++i)
    if (bytes[i] != other.bytes[i]) return false;
  // Compares the leftover high bits of the next byte. Example: a prefix of 20 checks bytes 0 and 1
  // whole, then byte 2 under mask 0xF0.
  if (const int rest = bits % 8) {
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    if ((bytes[whole] & mask) != (other.bytes[whole] & mask)) return false;
  }
  return true;
}

int prefixLength(std::span<const std::uint8_t> netmask) {
  if (netmask.size() != 4 && netmask.size() != 16) return 0;
  int ones = 0;
  for (auto b : netmask)
    ones += std::popcount(b);
  return ones;
}

}  // namespace lumivane
