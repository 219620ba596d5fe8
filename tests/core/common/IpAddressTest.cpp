/*
 * Tests IpAddress parsing, classification, prefix matching and the netmask bit counter. Parsed
 * addresses are compared through their raw bytes: four for IPv4 texts and sixteen for IPv6 texts,
 * IPv4-mapped ones included.
 */
#include "core/common/IpAddress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lumivane {
namespace {

// Copies the byte view into a vector so that whole addresses can be compared with EXPECT_EQ.
std::vector<std::uint8_t> bytesOf(const IpAddress& a) {
  return {a.view().begin(), a.view().end()};
}

// IPv4 needs exactly four decimal parts from 0 to 255 without leading zeros. IPv6 allows one ::
// and a dotted IPv4 tail, and refuses zone suffixes such as %en0.
TEST(IpAddress, ReadsTheTextsTheSystemParserAccepts) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> bytes;  // empty: refused
  } cases[] = {
      {"192.168.1.20", {192, 168, 1, 20}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"::", std::vector<std::uint8_t>(16, 0)},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"fe80::1:2", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
      {"1::", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"1:2:3:4:5:6:7::", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
      {"::FFFF:10.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}},
      {"1:2:3:4:5:6:1.2.3.4", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
      // refused
      {"", {}},
      {"1.2.3", {}},
      {"1.2.3.4.5", {}},
      {"1.2.3.256", {}},
      {"01.2.3.4", {}},
      {"1.2.3.4 ", {}},
      {"1..2.3", {}},
      {":::", {}},
      {":1::2", {}},
      {"1:::2", {}},
      {"1::2::3", {}},
      {"1:2:3:4:5:6:7:8:9", {}},
      {"1:2:3:4:5:6:7:8::", {}},
      {"1:2:3:4:5:6:7", {}},
      {"1:", {}},
      {"12345::", {}},
      {"g::1", {}},
      {"::1.2.3.4:5", {}},
      {"fe80::1%en0", {}},
  };
  // A :: followed by 10,001 groups is far more than eight groups and must be refused.
  std::string long_ = "::";
  for (int i = 0; i < 10000; ++i)
    long_ += "1:";
  EXPECT_FALSE(IpAddress::parse(long_ + "1"));
  for (const auto& c : cases) {
    auto parsed = IpAddress::parse(c.text);
    if (c.bytes.empty()) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      // ASSERT ends this case before *parsed is read if parsing failed.
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(bytesOf(*parsed), c.bytes) << c.text;
    }
  }
}

TEST(IpAddress, ClassifiesAddresses) {
  struct Case {
    const char* text;
    bool unspecified, loopback, multicast, broadcast, linkLocalV6;
  } cases[] = {
      {"0.0.0.0", true, false, false, false, false},
      {"127.9.9.9", false, true, false, false, false},
      {"224.0.0.251", false, false, true, false, false},
      {"239.255.255.250", false, false, true, false, false},
      {"255.255.255.255", false, false, false, true, false},
      {"192.168.1.255", false, false, false, false, false},
      {"::", true, false, false, false, false},
      {"::1", false, true, false, false, false},
      {"ff02::fb", false, false, true, false, false},
      {"fe80::1", false, false, false, false, true},
      {"febf::1", false, false, false, false, true},
      {"fec0::1", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto a = IpAddress::parse(c.text);
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->isUnspecified(), c.unspecified) << c.text;
    EXPECT_EQ(a->isLoopback(), c.loopback) << c.text;
    EXPECT_EQ(a->isMulticast(), c.multicast) << c.text;
    EXPECT_EQ(a->isBroadcast(), c.broadcast) << c.text;
    EXPECT_EQ(a->isLinkLocalV6(), c.linkLocalV6) << c.text;
  }
}

TEST(IpAddress, ComparesPrefixesBitByBitWithinOneFamily) {
  auto a = *IpAddress::parse("192.168.1.20");
  EXPECT_TRUE(a.sharesPrefix(*IpAddress::parse("192.168.1.200"), 24));
  EXPECT_FALSE(a.sharesPrefix(*IpAddress::parse("192.168.2.20"), 24));
  // In the last octet, 20 is 00010100 and 17 is 00010001, so the top four bits match and both lie
  // in .16/28. 32 is 00100000, so it does not.
  EXPECT_TRUE(a.sharesPrefix(*IpAddress::parse("192.168.1.17"), 28));  // .16/28
  EXPECT_FALSE(a.sharesPrefix(*IpAddress::parse("192.168.1.32"), 28));
  EXPECT_TRUE(a.sharesPrefix(*IpAddress::parse("8.8.8.8"), 0));
  // Prefix lengths are clamped to 0..32 for IPv4. Addresses of different families never match,
  // even at zero bits.
  EXPECT_TRUE(a.sharesPrefix(*IpAddress::parse("8.8.8.8"), -5));        // clamped to 0
  EXPECT_FALSE(a.sharesPrefix(*IpAddress::parse("192.168.1.21"), 99));  // clamped to 32
  EXPECT_FALSE(a.sharesPrefix(*IpAddress::parse("::ffff:192.168.1.20"), 0));
  EXPECT_TRUE(IpAddress::parse("fd00::2")->sharesPrefix(*IpAddress::parse("fd00::9"), 64));
}

TEST(IpAddress, CountsNetmaskBits) {
  const std::uint8_t v4[] = {255, 255, 240, 0};
  const std::uint8_t v6[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const std::uint8_t odd[] = {255, 255};
  EXPECT_EQ(prefixLength(v4), 20);
  EXPECT_EQ(prefixLength(v6), 64);
  EXPECT_EQ(prefixLength(odd), 0);
}

}  // namespace
}  // namespace lumivane
