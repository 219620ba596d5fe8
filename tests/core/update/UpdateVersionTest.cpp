/*
 * Checks two things: UpdateVersion::parse, which splits a version text at its first "-" into
 * dot-separated core numbers and an optional pre-release number, and isNewerVersion, which
 * compares a candidate version text with the running one.
 */
#include "core/update/UpdateVersion.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

// Parsing never fails. A core segment that is not a number, or that overflows 64 bits, becomes 0,
// and empty segments are dropped. The pre-release number is the number found in the suffix, or 0
// when the suffix has none or it overflows.
TEST(UpdateVersion, ReadsTheCoreAndThePreReleaseNumber) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> numbers;
    std::optional<std::int64_t> preRelease;
  } cases[] = {
      {"1.4.0", {1, 4, 0}, std::nullopt},
      {"1.4.0-beta3", {1, 4, 0}, 3},
      {"1.4.0-beta", {1, 4, 0}, 0},
      {"1.4.0-rc.12", {1, 4, 0}, 12},
      {"1.4.0-beta-7", {1, 4, 0}, 7},       // only the first "-" splits
      {"1.4.0-", {1, 4, 0}, std::nullopt},  // an empty suffix is dropped
      {"-2.1", {2, 1}, std::nullopt},       // so is an empty core
      {"1..2.", {1, 2}, std::nullopt},
      {"1.x.3", {1, 0, 3}, std::nullopt},
      {"v2", {0}, std::nullopt},
      {"1.99999999999999999999", {1, 0}, std::nullopt},  // beyond 64 bits
      {"1-b99999999999999999999", {1}, 0},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    UpdateVersion v = UpdateVersion::parse(c.text);
    EXPECT_EQ(v.numbers, c.numbers) << c.text;
    EXPECT_EQ(v.preRelease, c.preRelease) << c.text;
  }
}

// Cores are compared number by number, with missing trailing numbers taken as 0, so 1.4 equals
// 1.4.0. Only on equal cores does the pre-release decide: a release beats any pre-release, and two
// pre-releases are ordered by number alone, so beta9 against rc9 is not newer.
TEST(UpdateVersion, DecidesWhichIsNewer) {
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  } cases[] = {
      {"1.4.1", "1.4.0", true},
      {"1.4.0", "1.4.0", false},
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"1.4", "1.4.0", false},
      {"1.4.0", "1.4", false},
      {"1.4.0.1", "1.4", true},
      {"1.4.0-beta9", "1.4.0", false},
      {"1.4.0", "1.4.0-beta9", true},
      {"1.4.0-beta10", "1.4.0-beta9", true},
      {"1.4.0-beta9", "1.4.0-beta10", false},
      {"1.4.0-beta9", "1.4.0-rc9", false},
      {"1.4.0-rc", "1.4.0-beta", false},
      {"1.4.1-beta1", "1.4.0", true},
      {"2", "1.99.99", true},
      {"1.1.1", "0", true},  // a running copy without a version
      {"0", "0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isNewerVersion(c.candidate, c.running), c.newer)
        << c.candidate << " against " << c.running;
}

}  // namespace
}  // namespace lumivane
