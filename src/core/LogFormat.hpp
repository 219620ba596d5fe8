#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivane::LogFormat {

// "yyyy-MM-dd HH:mm:ss.SSS" in the local time zone (23 characters).
std::string timestamp(double secondsSince1970);

// "yyyy-MM-dd" in the local time zone.
std::string date(double secondsSince1970);

// True when `text` is exactly a time stamp of the form above denoting a real instant.
bool isTimestamp(std::string_view text);

// <host name with everything but ASCII letters, digits, "_" and "-" made "-">-lumivane-<date>.log
std::string logFileName(std::string_view hostName, double secondsSince1970);

}  // namespace lumivane::LogFormat
