#include <gtest/gtest.h>

#include "core/trust/PeerRebuildDisplay.hpp"
#include "core/trust/PinGate.hpp"
#include "core/trust/TrustGate.hpp"

namespace lumivane {
namespace {

const std::string kPin = "3f1e9c2d4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kOther = "aa1e9c2d4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

TEST(PinGate, ConfirmsOnlyACapturedCertificateEqualToThePin) {
  struct Case {
    const char* name;
    std::optional<std::string> captured;
    std::optional<std::string> pinned;
    bool confirmed;
  };
  const Case cases[] = {
      {"captured equals pin", kPin, kPin, true},
      {"captured differs from pin", kOther, kPin, false},
      {"pinned but not connected", std::nullopt, kPin, false},
      {"connected but never trusted", kPin, std::nullopt, false},
      {"neither", std::nullopt, std::nullopt, false},
      {"both empty texts", std::string(), std::string(), false},
      {"case differs", kPin, std::string("3F") + kPin.substr(2), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PinGate::isConfirmed(c.captured, c.pinned), c.confirmed) << c.name;
}

TEST(TrustGate, TheTrustButtonWaitsHalfASecondAfterTheRequestShows) {
  struct Case {
    double shownAt;
    double now;
    bool clickable;
  };
  const Case cases[] = {
      {100.0, 100.0, false}, {100.0, 100.25, false}, {100.0, 100.4999, false}, {100.0, 100.5, true},
      {100.0, 130.0, true},  {100.0, 99.0, false},  // the clock went back: wait again
  };
  for (const Case& c : cases)
    EXPECT_EQ(TrustGate::isClickable(c.shownAt, c.now), c.clickable) << c.now - c.shownAt;
}

TEST(PeerRebuildDisplay, NamesThePeerByTheHostOfItsPinElseByItsFingerprint) {
  const std::map<std::string, std::string> pins = {
      {"A-ID", kOther}, {"B-ID", kPin}, {"C-ID", kPin}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> hostnames;
    std::string shown;
  };
  const Case cases[] = {
      {"host of the first id pinned to it", {{"B-ID", "studio"}, {"C-ID", "attic"}}, "studio"},
      {"first pinned id has no host", {{"C-ID", "attic"}}, "3f1e9c2d…"},
      {"first pinned id has an empty host", {{"B-ID", ""}, {"C-ID", "attic"}}, "3f1e9c2d…"},
      {"host of an id pinned to another certificate", {{"A-ID", "kitchen"}}, "3f1e9c2d…"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PeerRebuildDisplay::name(kPin, pins, c.hostnames), c.shown) << c.name;
  EXPECT_EQ(PeerRebuildDisplay::name("12345678abcdef", {}, {}), "12345678…");
}

// Any host can present a new certificate on every connection; the list keeps a few unknown
// ones and always the certificates a pin names.
TEST(PeerRebuildDisplay, ListsOnlyAFewCertificatesThatNoPinNames) {
  std::map<std::string, std::string> listed;
  for (std::size_t i = 0; i < PeerRebuildDisplay::maxUnpinnedEntries; ++i)
    listed["unknown-" + std::to_string(i)] = "x";
  const std::map<std::string, std::string> pins = {{"B-ID", kPin}};
  EXPECT_FALSE(PeerRebuildDisplay::mayList("one more", listed, pins));
  EXPECT_TRUE(PeerRebuildDisplay::mayList("unknown-3", listed, pins)) << "already listed";
  EXPECT_TRUE(PeerRebuildDisplay::mayList(kPin, listed, pins)) << "a pinned peer's certificate";
  listed.erase("unknown-0");
  EXPECT_TRUE(PeerRebuildDisplay::mayList("one more", listed, pins));
  listed[kPin] = "studio";  // pinned entries do not count against the unknown ones
  EXPECT_TRUE(PeerRebuildDisplay::mayList("one more", listed, pins));
}

}  // namespace
}  // namespace lumivane
