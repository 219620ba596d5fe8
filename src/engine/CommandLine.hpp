#pragma once

#include <string>

namespace lumivane::CommandLine {

// What "--help" prints: one line per option.
std::string usage();

// What "--version" prints, "Lumivane 1.1.1" and a line feed; the updater checks a new
// program's answer against the version it was offered.
std::string versionLine();

}  // namespace lumivane::CommandLine
