#pragma once

#include <string>

namespace lumivane::CommandLine {

// What "--help" prints: one line per option.
std::string usage();

}  // namespace lumivane::CommandLine
