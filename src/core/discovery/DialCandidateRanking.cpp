/*
 * Ranks a peer's address texts by likely reachability and filters them for dialling. Each text is
 * split into an address and an optional "%" scope. It is then scored against a Context of this
 * machine's parsed addresses and interface names, built once per call. rank drops unparsable,
 * peer-to-peer-scoped and repeated texts and stable-sorts the rest by tier, and tier scores a
 * single text the same way. dialableAddresses keeps rank's order but applies the port minimum and
 * the dial guard's address rule.
 */
#include "core/discovery/DialCandidateRanking.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "core/common/IpAddress.hpp"
#include "core/discovery/DialGuard.hpp"

namespace lumivane::DialCandidateRanking {

namespace {

struct Candidate {
  IpAddress address;
  std::optional<std::string> scope;
};

// "fe80::1%en0" gives address fe80::1 with scope "en0"; a trailing "%" with nothing after it is
// cut off but leaves no scope.
std::optional<Candidate> parseCandidate(std::string_view text) {
  Candidate c;
  if (auto percent = text.find('%'); percent != std::string_view::npos) {
    if (percent + 1 < text.size()) c.scope = std::string(text.substr(percent + 1));
    text = text.substr(0, percent);
  }
  auto address = IpAddress::parse(text);
  if (!address) return std::nullopt;
  c.address = *address;
  return c;
}

// The local-use range an address lies in, by name; empty for none.
std::string_view localUseRange(const IpAddress& a) {
  const auto* b = a.bytes.data();
  if (a.family == IpAddress::Family::v6) return (b[0] & 0xFE) == 0xFC ? "fc00::/7" : "";
  if (b[0] == 10) return "10/8";
  if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return "100.64/10";
  if (b[0] == 169 && b[1] == 254) return "169.254/16";
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return "172.16/12";
  if (b[0] == 192 && b[1] == 168) return "192.168/16";
  return "";
}

struct ParsedLocal {
  IpAddress address;
  int prefixLength;
};

struct Context {
  std::vector<ParsedLocal> addresses;
  std::set<std::string, std::less<>> names;
};

// Interface names go in even when their address text fails to parse, so a link-local scope can
// still match them.
Context context(const std::vector<LocalAddress>& local) {
  Context ctx;
  for (const auto& l : local) {
    ctx.names.insert(l.name);
    if (auto a = IpAddress::parse(l.address)) ctx.addresses.push_back({*a, l.prefixLength});
  }
  return ctx;
}

bool isPeerToPeer(const std::optional<std::string>& scope) {
  return scope && std::find(peerToPeerInterfaces.begin(), peerToPeerInterfaces.end(), *scope) !=
                      peerToPeerInterfaces.end();
}

int tierOf(const Candidate& c, const Context& ctx) {
  // With no usable local address nothing can be compared, so every candidate gets the middle tier,
  // link-local ones included.
  if (ctx.addresses.empty()) return 2;
  if (c.address.isLinkLocalV6()) return c.scope && ctx.names.contains(*c.scope) ? 0 : 3;
  for (const auto& l : ctx.addresses)
    if (c.address.sharesPrefix(l.address, l.prefixLength)) return 1;
  const auto range = localUseRange(c.address);
  if (range.empty()) return 2;
  for (const auto& l : ctx.addresses)
    if (localUseRange(l.address) == range) return 2;
  return 3;
}

}  // namespace

int tier(std::string_view candidate, const std::vector<LocalAddress>& local) {
  auto c = parseCandidate(candidate);
  if (!c || isPeerToPeer(c->scope)) return -1;
  return tierOf(*c, context(local));
}

std::vector<std::string> rank(const std::vector<std::string>& candidates,
                              const std::vector<LocalAddress>& local) {
  const Context ctx = context(local);
  struct Ranked {
    int tier;
    std::string text;
  };
  std::vector<Ranked> kept;
  std::set<std::string, std::less<>> seen;
  for (const auto& text : candidates) {
    auto c = parseCandidate(text);
    if (!c || isPeerToPeer(c->scope)) continue;
    // Repeats are judged by the whole text, so "fe80::1%en0" and "fe80::1%en1" both stay; dropped
    // texts never enter the set.
    if (!seen.insert(text).second) continue;
    kept.push_back({tierOf(*c, ctx), text});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Ranked& a, const Ranked& b) { return a.tier < b.tier; });
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (auto& k : kept)
    out.push_back(std::move(k.text));
  return out;
}

std::vector<std::string> dialableAddresses(const std::vector<std::string>& addresses, int port,
                                           const std::vector<LocalAddress>& local) {
  std::vector<std::string> out;
  // Only the lower port bound is checked here.
  if (port < DialGuard::minPort) return out;
  for (auto& text : rank(addresses, local)) {
    // An IPv4 text carries no scope; an IPv6 text may.
    auto address = IpAddress::parseV4(text);
    if (!address) {
      std::string_view v6 = text;
      v6 = v6.substr(0, v6.find('%'));
      address = IpAddress::parseV6(v6);
    }
    if (!address || !DialGuard::isAllowedAddress(*address)) continue;
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace lumivane::DialCandidateRanking
