/*
 * Tests how dial candidates are filtered and ranked against the machine's own addresses, the port
 * and address guard, which side dials on discovery, and the staggered timing of a dial race. rank
 * orders texts by tier, lowest first, keeps input order within a tier, and drops repeats and texts
 * of tier -1. dialableAddresses also drops refused addresses and returns nothing for a refused
 * port.
 */
#include "core/discovery/DialCandidateRanking.hpp"

#include <gtest/gtest.h>

#include "core/discovery/DialGuard.hpp"
#include "core/discovery/DialRacePlan.hpp"

namespace lumivane {
namespace {

using namespace DialCandidateRanking;
using Texts = std::vector<std::string>;

// A machine on a home network: 192.168.1.10/24 and a link-local IPv6 address on en0.
const std::vector<LocalAddress> kHome = {{"en0", "192.168.1.10", 24}, {"en0", "fe80::1", 64}};

// Tier 0 is link-local with a scope naming one of our interfaces. Tier 1 shares a subnet with a
// local address. Tier 2 is global or a range we also have an address in. Tier 3 is a private or
// special range we have no address in.
TEST(DialCandidateRanking, RanksScopedLinkLocalThenSameSubnetThenGlobal) {
  EXPECT_EQ(rank({"203.0.113.7", "192.168.1.20", "fe80::2%en0"}, kHome),
            (Texts{"fe80::2%en0", "192.168.1.20", "203.0.113.7"}));
}

TEST(DialCandidateRanking, RanksAPrivateRangeWeHaveNoAddressInAfterAGlobalAddress) {
  EXPECT_EQ(rank({"10.0.0.5", "203.0.113.7"}, kHome), (Texts{"203.0.113.7", "10.0.0.5"}));
}

TEST(DialCandidateRanking, DropsPeerToPeerScopesRepeatsAndTextsThatAreNoAddress) {
  // The awdl0 and llw0 scopes get tier -1. A repeat keeps only its first place, and a host name or
  // empty text is not an address.
  EXPECT_EQ(rank({"fe80::9%awdl0", "192.168.1.20", "fe80::8%llw0", "192.168.1.20", "host.local", "",
                  "fe80::2%en0", "fe80::2%en0"},
                 kHome),
            (Texts{"fe80::2%en0", "192.168.1.20"}));
}

TEST(DialCandidateRanking, KeepsInputOrderWithinATier) {
  EXPECT_EQ(rank({"198.51.100.1", "203.0.113.7", "192.168.1.30", "192.168.1.20"}, kHome),
            (Texts{"192.168.1.30", "192.168.1.20", "198.51.100.1", "203.0.113.7"}));
}

TEST(DialCandidateRanking, TierTable) {
  const std::vector<LocalAddress> corporate = {{"eth0", "10.1.2.3", 16},
                                               {"eth0", "fd00:1::3", 64},
                                               {"wlan0", "172.20.0.9", 24},
                                               {"eth0", "not an address", 8}};
  struct Case {
    const char* candidate;
    const std::vector<LocalAddress>* local;
    int expected;
  } cases[] = {
      {"fe80::2%eth0", &corporate, 0},
      {"fe80::2%wlan0", &corporate, 0},
      {"fe80::2%eth9", &corporate, 3},  // scope is not ours
      {"fe80::2", &corporate, 3},       // no scope
      {"fe80::2%", &corporate, 3},      // empty scope counts as none
      {"10.1.200.1", &corporate, 1},    // inside 10.1/16
      {"10.2.0.1", &corporate, 2},      // 10/8, where we also have an address
      {"172.20.0.200", &corporate, 1},  // inside 172.20.0/24
      {"172.31.0.1", &corporate, 2},    // 172.16/12, shared range
      {"172.32.0.1", &corporate, 2},    // just outside 172.16/12: public
      {"192.168.0.1", &corporate, 3},   // a private range we have no address in
      {"100.64.0.1", &corporate, 3},
      {"100.128.0.1", &corporate, 2},  // outside 100.64/10
      {"169.254.3.3", &corporate, 3},
      {"fd00:1::9", &corporate, 1},
      {"fd99::1", &corporate, 2},  // fc00::/7, shared with fd00:1::3
      {"fc00::1", &corporate, 2},
      {"2001:db8::1", &corporate, 2},
      {"::ffff:10.1.0.1", &corporate, 2},  // an IPv6 text: compared with IPv6 addresses only
      {"fe80::9%awdl0", &corporate, -1},
      {"nope", &corporate, -1},
      {"10.0.0.1", &kHome, 3},
      {"fd00::1", &kHome, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tier(c.candidate, *c.local), c.expected) << c.candidate;
}

TEST(DialCandidateRanking, WithoutLocalAddressesEverythingIsTierTwo) {
  const std::vector<LocalAddress> none;
  const std::vector<LocalAddress> unparsable = {{"eth0", "junk", 24}};
  for (const auto* local : {&none, &unparsable}) {
    // With nothing parsable to compare against, even unscoped link-local and private texts are
    // tier 2, so rank keeps the input order.
    EXPECT_EQ(tier("fe80::2", *local), 2);
    EXPECT_EQ(tier("10.0.0.1", *local), 2);
    EXPECT_EQ(rank({"10.0.0.1", "fe80::2%en0", "8.8.8.8"}, *local),
              (Texts{"10.0.0.1", "fe80::2%en0", "8.8.8.8"}));
  }
}

TEST(DialCandidateRanking, PrefixLengthsAreClamped) {
  // 40 is clamped to 32, so .11 and .10 differ and only the shared 192.168 range applies, giving
  // tier 2. -3 becomes 0 bits, which any IPv4 address matches.
  EXPECT_EQ(tier("192.168.1.11", {{"en0", "192.168.1.10", 40}}), 2);  // 32 bits: not equal
  EXPECT_EQ(tier("192.168.9.9", {{"en0", "192.168.1.10", -3}}), 1);   // 0 bits: everything
}

TEST(DialCandidateRanking, DialsOnlyGuardedAddressesOnUnprivilegedPorts) {
  const Texts resolved = {"127.0.0.1",    "::1",         "0.0.0.0",         "::",
                          "224.0.0.251",  "ff02::fb",    "255.255.255.255", "::ffff:127.0.0.1",
                          "192.168.1.20", "fe80::2%en0", "1.2.3.4%en0",     "fe80::7%awdl0",
                          "192.168.1.20", "203.0.113.7"};
  // Loopback, unspecified, multicast and broadcast addresses are removed, including IPv4-mapped
  // loopback. So are the scoped IPv4 text, the awdl0 scope and the repeat.
  EXPECT_EQ(dialableAddresses(resolved, 51000, kHome),
            (Texts{"fe80::2%en0", "192.168.1.20", "203.0.113.7"}));
  EXPECT_TRUE(dialableAddresses(resolved, 80, kHome).empty());
  // Any port below 1024 yields an empty list, whatever the addresses.
  EXPECT_TRUE(dialableAddresses(resolved, 1023, kHome).empty());
  EXPECT_EQ(dialableAddresses({"203.0.113.7"}, 1024, kHome), Texts{"203.0.113.7"});
}

TEST(DialGuard, PortAndAddressRules) {
  EXPECT_FALSE(DialGuard::isAllowedPort(0));
  EXPECT_FALSE(DialGuard::isAllowedPort(1023));
  EXPECT_TRUE(DialGuard::isAllowedPort(1024));
  EXPECT_TRUE(DialGuard::isAllowedPort(65535));
  EXPECT_FALSE(DialGuard::isAllowedPort(65536));
  EXPECT_TRUE(DialGuard::isAllowedAddress(false, false, false, false));
  EXPECT_FALSE(DialGuard::isAllowedAddress(true, false, false, false));
  EXPECT_FALSE(DialGuard::isAllowedAddress(false, true, false, false));
  EXPECT_FALSE(DialGuard::isAllowedAddress(false, false, true, false));
  // An address is allowed only when all four flags are false, and isDialable also needs a port
  // from 1024 to 65535.
  EXPECT_FALSE(DialGuard::isAllowedAddress(false, false, false, true));
  EXPECT_TRUE(DialGuard::isDialable(4000, false, false, false, false));
  EXPECT_FALSE(DialGuard::isDialable(443, false, false, false, false));
  EXPECT_FALSE(DialGuard::isDialable(4000, true, false, false, false));
}

TEST(DialGuard, TheGreaterIdentifierDialsOnDiscovery) {
  EXPECT_TRUE(DialGuard::dialsOnDiscovery("AAAA", "BBBB"));
  EXPECT_FALSE(DialGuard::dialsOnDiscovery("BBBB", "AAAA"));
  EXPECT_FALSE(DialGuard::dialsOnDiscovery("AAAA", "AAAA"));
  // The result is true only when the first text sorts before the second, and equal texts give
  // false. 9 sorts before A in byte order.
  EXPECT_TRUE(DialGuard::dialsOnDiscovery("9", "A"));  // plain text order
}

TEST(DialRacePlan, StaggersAttemptsAndGivesTheLastOneTheWholeTimeOut) {
  EXPECT_DOUBLE_EQ(DialRacePlan::startDelay(0), 0.0);
  EXPECT_DOUBLE_EQ(DialRacePlan::startDelay(1), 0.7);
  EXPECT_DOUBLE_EQ(DialRacePlan::startDelay(2), 1.4);
  const double deadline = DialRacePlan::deadline(DialRacePlan::rankedTimeout, 3);
  // Each attempt starts 0.7 s after the previous one. The deadline is the last start plus the
  // timeout, so three attempts end at 1.4 + the ranked timeout = 4.4, which wholeSeconds truncates
  // to 4.
  EXPECT_DOUBLE_EQ(deadline, 4.4);
  EXPECT_EQ(DialRacePlan::wholeSeconds(deadline), 4);
  EXPECT_DOUBLE_EQ(DialRacePlan::deadline(DialRacePlan::fallbackTimeout, 1), 10.0);
  // With eleven attempts, the last starts at 10 × 0.7 = 7 s, and adding 3 gives 10.
  EXPECT_EQ(DialRacePlan::wholeSeconds(DialRacePlan::deadline(3, 11)), 10);
}

}  // namespace
}  // namespace lumivane
