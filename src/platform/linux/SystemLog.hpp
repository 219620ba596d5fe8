#pragma once

#include <string>

namespace lumivane::linux_platform {

// Writes a start-up line (one that may come before the engine and its log exist) to the
// system log and to standard error.
void writeSystemLog(const std::string& line);

}  // namespace lumivane::linux_platform
