/*
 * Tests the log formatting helpers: a fixed 23-character UTC timestamp with milliseconds, its
 * strict validator, and per-host daily log file names reduced to a safe character set.
 */
#include "core/shell/LogFormat.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

// The test main runs in UTC. 2026-03-04 05:06:07.089 UTC:
constexpr double kInstant = 1772600767.089;

TEST(LogFormat, TimestampHasMillisecondsAndIs23Characters) {
  EXPECT_EQ(LogFormat::timestamp(kInstant), "2026-03-04 05:06:07.089");
  EXPECT_EQ(LogFormat::timestamp(0), "1970-01-01 00:00:00.000");
  // Milliseconds are truncated, not rounded, so 59.9999 stays in second 59 as .999.
  EXPECT_EQ(LogFormat::timestamp(59.9999), "1970-01-01 00:00:59.999");
  EXPECT_EQ(LogFormat::date(kInstant), "2026-03-04");
}

// Only the exact pattern is accepted, and the date must exist: 2024 is a leap year and 2023 is
// not. Hours run 0 to 23, minutes 0 to 59, and a space and a dot are required as separators.
TEST(LogFormat, RecognisesOnlyRealTimestamps) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2026-03-04 05:06:07.089", true},  {"2024-02-29 23:59:59.999", true},
      {"2023-02-29 10:00:00.000", false}, {"2026-13-01 10:00:00.000", false},
      {"2026-00-01 10:00:00.000", false}, {"2026-01-32 10:00:00.000", false},
      {"2026-01-01 24:00:00.000", false}, {"2026-01-01 10:60:00.000", false},
      {"2026-01-01T10:00:00.000", false}, {"2026-01-01 10:00:00,000", false},
      {"2026-01-01 10:00:00.00", false},  {"2026-01-01 10:00:00.0000", false},
      {"2026-01-01 1a:00:00.000", false}, {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LogFormat::isTimestamp(c.text), c.valid) << c.text;
}

// Each byte that is not an ASCII letter, digit, underscore or hyphen becomes '-'. So "../../"
// gives six hyphens, and the two-byte é gives two.
TEST(LogFormat, LogFileNameKeepsOnlySafeCharacters) {
  struct Case {
    const char* host;
    const char* name;
  } cases[] = {
      {"studio", "studio-lumivane-2026-03-04.log"},
      {"Anna's MacBook.local", "Anna-s-MacBook-local-lumivane-2026-03-04.log"},
      {"my_box-2", "my_box-2-lumivane-2026-03-04.log"},
      {"../../etc/passwd", "------etc-passwd-lumivane-2026-03-04.log"},
      {"caf\xC3\xA9", "caf--lumivane-2026-03-04.log"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LogFormat::logFileName(c.host, kInstant), c.name);
}

}  // namespace
}  // namespace lumivane
