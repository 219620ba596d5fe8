/*
 * Formats local-time stamps and dates for log lines and log file names, checks whether a text is
 * such a stamp, and escapes lists of texts for log lines. timestamp() and date() share
 * localParts(), which splits a count of seconds into whole seconds and milliseconds before
 * converting with localtime_r; logFileName() builds on date().
 */
#include "core/shell/LogFormat.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace lumivane::LogFormat {

namespace {
std::tm localParts(double seconds, int* millis) {
  // Whole microseconds first, so that a stamp such as .089 (stored as .08899999...) is not
  // printed one millisecond early.
  const auto micros = static_cast<long long>(std::llround(seconds * 1e6));
  // Example for a negative input: -0.5 gives micros -500000, so whole 0 and rest -500000,
  // corrected to whole -1 and rest 500000, the second before with .500 rather than a negative
  // millisecond count.
  long long whole = micros / 1000000;
  long long rest = micros % 1000000;
  if (rest < 0) {
    rest += 1000000;
    --whole;
  }
  std::time_t t = static_cast<std::time_t>(whole);
  std::tm parts{};
  localtime_r(&t, &parts);
  // Milliseconds are truncated from the rounded microseconds: .089 rounds to 89000 microseconds
  // and prints as 089.
  if (millis) *millis = static_cast<int>(rest / 1000);
  return parts;
}

// Reads s[at] to s[at + n - 1] without bounds checks; isTimestamp checks the length of 23 before
// any call.
bool digits(std::string_view s, std::size_t at, std::size_t n, int* out) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

int daysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1 to 12 or the table is read out of range; isTimestamp's && checks the month
  // range before calling this.
  return month == 2 && leap ? 29 : days[month - 1];
}
}  // namespace

std::string timestamp(double secondsSince1970) {
  int ms = 0;
  std::tm p = localParts(secondsSince1970, &ms);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.tm_year + 1900,
                p.tm_mon + 1, p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec, ms);
  return buf;
}

std::string date(double secondsSince1970) {
  std::tm p = localParts(secondsSince1970, nullptr);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday);
  return buf;
}

bool isTimestamp(std::string_view s) {
  // Fixed positions: separators at 4, 7, 10, 13, 16 and 19, digits everywhere else.
  if (s.size() != 23) return false;
  if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':' || s[19] != '.')
    return false;
  int year, month, day, hour, minute, second, ms;
  if (!digits(s, 0, 4, &year) || !digits(s, 5, 2, &month) || !digits(s, 8, 2, &day) ||
      !digits(s, 11, 2, &hour) || !digits(s, 14, 2, &minute) || !digits(s, 17, 2, &second) ||
      !digits(s, 20, 3, &ms))
    return false;
  // Any millisecond value 000 to 999 and any four-digit year, 0000 included, pass; a 29th of
  // February passes only in leap years.
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) && hour <= 23 &&
         minute <= 59 && second <= 59;
}

std::string logFileName(std::string_view hostName, double secondsSince1970) {
  std::string name;
  // One "-" per Unicode scalar that is not kept.
  for (std::size_t i = 0; i < hostName.size();) {
    unsigned char c = static_cast<unsigned char>(hostName[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    if (keep) {
      name += static_cast<char>(c);
      ++i;
      continue;
    }
    name += '-';
    ++i;
    // A lead byte of 0xC0 or above also swallows its continuation bytes, so one multibyte
    // character yields one "-": "café" becomes "caf-". A stray continuation byte on its own gets
    // its own "-".
    if (c >= 0xC0)
      while (i < hostName.size() && (static_cast<unsigned char>(hostName[i]) & 0xC0) == 0x80)
        ++i;
  }
  return name + "-lumivane-" + date(secondsSince1970) + ".log";
}

std::string quotedList(const std::vector<std::string>& texts) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (unsigned char c : texts[i]) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\u{";
            if (c >= 0x10) out += hex[c >> 4];
            out += hex[c & 0xF];
            out += '}';
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }
  out += "]";
  return out;
}

}  // namespace lumivane::LogFormat
