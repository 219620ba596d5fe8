#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::LogFormat {

// "yyyy-MM-dd HH:mm:ss.SSS" in the local time zone (23 characters).
std::string timestamp(double secondsSince1970);

// "yyyy-MM-dd" in the local time zone.
std::string date(double secondsSince1970);

// True when `text` is exactly a time stamp of the form above denoting a real instant.
bool isTimestamp(std::string_view text);

// <host name with everything but ASCII letters, digits, "_" and "-" made "-">-lumivane-<date>.log
std::string logFileName(std::string_view hostName, double secondsSince1970);

// A list of texts as log lines show them: ["a", "b"]. Quotes, backslashes and control
// characters inside a text are escaped, so a peer-supplied text cannot end the list early or
// start a new line.
std::string quotedList(const std::vector<std::string>& texts);

}  // namespace lumivane::LogFormat
