/*
 * Checks the pure rules behind peer discovery. It covers reading a peer id back from a service
 * instance name that may carry a collision suffix, admitting browse results through an interface
 * allow-list, choosing one address per interface, and turning interface names into display text.
 * It also covers PeerDiscovery::plan, which combines the first two rules to decide which ids are
 * advertised and which results are dialed. Table-driven tests stream the input after each EXPECT,
 * so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "core/discovery/InterfaceAllowlist.hpp"
#include "core/discovery/InterfaceDisplayName.hpp"
#include "core/discovery/PeerDiscovery.hpp"
#include "core/discovery/ServiceInstanceName.hpp"

namespace lumivane {
namespace {

// Only one trailing suffix is removed: a space, an opening parenthesis, one or more digits and a
// closing parenthesis. So "A1B2 (2) (3)" loses just " (3)". A missing space, empty parentheses, a
// non-digit or text after the parenthesis leave the name whole. With two spaces only the last one
// belongs to the suffix, so "A1B2 " keeps a blank, and " (2)" reduces to the empty string.
TEST(ServiceInstanceName, StripsOneTrailingCollisionSuffix) {
  struct Case {
    const char* name;
    const char* peerId;
  } cases[] = {
      {"A1B2", "A1B2"},
      {"A1B2 (2)", "A1B2"},
      {"A1B2 (17)", "A1B2"},
      {"A1B2 (2) (3)", "A1B2 (2)"},
      {"A1B2 (2)x", "A1B2 (2)x"},
      {"A1B2(2)", "A1B2(2)"},
      {"A1B2 ()", "A1B2 ()"},
      {"A1B2 (x)", "A1B2 (x)"},
      {"A1B2  (2)", "A1B2 "},
      {"A1B2 (\u0662)", "A1B2"},  // any script's decimal digits
      {" (2)", ""},
      {"(2)", "(2)"},
      {")", ")"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ServiceInstanceName::peerId(c.name), c.peerId) << c.name;
}

// afterCollisions(id, n) leaves the id bare for 0 and appends " (n+1)" otherwise, so the first
// rename is " (2)". The loop checks that peerId undoes every name up to eleven collisions,
// including the two-digit " (12)".
TEST(ServiceInstanceName, RenamesAfterCollisionsTheWayItIsReadBack) {
  const std::string id = "6F1C2D3E-0000-4000-8000-00000000ABCD";
  EXPECT_EQ(ServiceInstanceName::afterCollisions(id, 0), id);
  EXPECT_EQ(ServiceInstanceName::afterCollisions(id, 1), id + " (2)");
  EXPECT_EQ(ServiceInstanceName::afterCollisions(id, 2), id + " (3)");
  for (std::uint64_t n = 0; n < 12; ++n)
    EXPECT_EQ(ServiceInstanceName::peerId(ServiceInstanceName::afterCollisions(id, n)), id);
}

// An empty allow-list admits every interface, and an unknown interface (nullopt) is admitted
// whatever the list holds. An empty name counts as a known, unlisted interface and is refused.
TEST(InterfaceAllowlist, AdmitsListedOrUnknownInterfacesOnly) {
  const std::set<std::string> none, wired = {"eth0"};
  EXPECT_TRUE(InterfaceAllowlist::allows("wlan0", none));
  EXPECT_TRUE(InterfaceAllowlist::allows(std::nullopt, wired));
  EXPECT_TRUE(InterfaceAllowlist::allows("eth0", wired));
  EXPECT_FALSE(InterfaceAllowlist::allows("wlan0", wired));
  EXPECT_FALSE(InterfaceAllowlist::allows("", wired));
}

// A result is admitted when any one of its interfaces is allowed, when it was seen on none, or
// when the allow-list is empty.
TEST(InterfaceAllowlist, FiltersBrowseResultsByTheInterfacesTheyWereSeenOn) {
  using Seen = std::vector<std::string>;
  const std::set<std::string> wired = {"eth0"};
  EXPECT_TRUE(InterfaceAllowlist::allowsAnyOf(Seen{}, wired));
  EXPECT_TRUE(InterfaceAllowlist::allowsAnyOf(Seen{"wlan0", "eth0"}, wired));
  EXPECT_FALSE(InterfaceAllowlist::allowsAnyOf(Seen{"wlan0", "docker0"}, wired));
  EXPECT_TRUE(InterfaceAllowlist::allowsAnyOf(Seen{"wlan0"}, {}));
}

TEST(InterfaceAllowlist, OffersOneAddressPerInterfacePreferringIPv4) {
  using List = std::vector<std::pair<std::string, std::string>>;
  List found = {{"wlan0", "fe80::1"},     {"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.5"},
                {"wlan0", "192.168.1.6"}, {"tun0", "fd00::1"},  {"tun0", "fd00::2"}};
  EXPECT_EQ(InterfaceAllowlist::availableInterfaces(found),
            (List{{"eth0", "10.0.0.2"}, {"tun0", "fd00::1"}, {"wlan0", "192.168.1.5"}}));
}

TEST(InterfaceDisplayName, TellsTheKindOfALinuxInterfaceByItsName) {
  struct Case {
    const char* name;
    std::optional<std::string> kind;
  } cases[] = {
      {"eth0", "Ethernet"},
      {"enp3s0", "Ethernet"},
      {"eno1", "Ethernet"},
      {"wlan0", "Wi-Fi"},
      {"wlp2s0", "Wi-Fi"},
      {"wwan0", "Mobile broadband"},
      {"tun0", "VPN/tunnel"},
      {"wg0", "VPN/tunnel"},
      {"tailscale0", "VPN/tunnel"},
      {"br0", "Bridge"},
      {"virbr0", "Bridge"},
      {"docker0", "Container bridge"},
      {"veth1a2b", "Virtual Ethernet"},
      {"en", std::nullopt},
      {"xyz9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InterfaceDisplayName::friendlyName(c.name), c.kind) << c.name;
}

TEST(InterfaceDisplayName, ShowsTheKernelNameUnlessAFriendlierOneIsKnown) {
  const std::map<std::string, std::string> none;
  EXPECT_EQ(InterfaceDisplayName::title("enp3s0", none), "enp3s0");
  EXPECT_EQ(InterfaceDisplayName::subtitle("enp3s0", "10.0.0.2", none), "10.0.0.2");

  const std::map<std::string, std::string> names = {
      {"en0", " Wi-Fi\n"}, {"en1", " \u00A0\t"}, {"en2", "en2"}};
  EXPECT_EQ(InterfaceDisplayName::title("en0", names), "Wi-Fi");
  EXPECT_EQ(InterfaceDisplayName::subtitle("en0", "10.0.0.2", names), "en0 \u00B7 10.0.0.2");
  EXPECT_EQ(InterfaceDisplayName::title("en1", names), "en1");  // only white space
  EXPECT_EQ(InterfaceDisplayName::subtitle("en1", "fe80::1", names), "fe80::1");
  EXPECT_EQ(InterfaceDisplayName::subtitle("en2", "fe80::1", names), "fe80::1");
}

// Our own id appears renamed with " (2)" and is recognised through peerId, so it is advertised but
// never dialed. Every id is advertised with its suffix stripped, even the one seen only on a
// disallowed interface. Dialing needs an allowed interface or no known interface at all. Each Dial
// pairs the result's index in the input with its stripped id, so indexes 0 and 2 are absent.
TEST(PeerDiscovery, RecognisesItselfAndDialsOthersSeenOnAllowedInterfaces) {
  const std::string self = "5A5A5A5A-0000-4000-8000-000000000005";
  const std::vector<PeerDiscovery::Sighting> results = {
      {self + " (2)", {"eth0"}},                                    // ourselves, renamed
      {"11111111-0000-4000-8000-000000000001", {"eth0"}},           // allowed
      {"22222222-0000-4000-8000-000000000002 (3)", {"wlan0"}},      // not allowed
      {"33333333-0000-4000-8000-000000000003", {}},                 // nowhere known
      {"EEEEEEEE-0000-4000-8000-00000000000E", {"wlan0", "eth0"}},  // greater, still handed on
  };
  auto plan = PeerDiscovery::plan(results, self, {"eth0"});
  EXPECT_EQ(
      plan.advertisedPeerIds,
      (std::set<std::string>{
          self, "11111111-0000-4000-8000-000000000001", "22222222-0000-4000-8000-000000000002",
          "33333333-0000-4000-8000-000000000003", "EEEEEEEE-0000-4000-8000-00000000000E"}));
  using Dial = PeerDiscovery::Plan::Dial;
  EXPECT_EQ(plan.dial, (std::vector<Dial>{{1, "11111111-0000-4000-8000-000000000001"},
                                          {3, "33333333-0000-4000-8000-000000000003"},
                                          {4, "EEEEEEEE-0000-4000-8000-00000000000E"}}));

  // With no allow-list every other copy is handed on.
  EXPECT_EQ(PeerDiscovery::plan(results, self, {}).dial.size(), 4u);
}

}  // namespace
}  // namespace lumivane
