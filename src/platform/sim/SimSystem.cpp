/*
 * Strips the local-log prefix from recorded lines to get bare messages, and checks for one exact
 * message among them.
 */
#include "platform/sim/SimSystem.hpp"

namespace lumivane::sim {

std::vector<std::string> RecordingConsole::messages() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    // "yyyy-MM-dd HH:mm:ss.SSS [LOCAL:host] message"
    auto tag = line.find("] ", 24);
    // Only a line with the local tag at position 24 loses its prefix; shorter or untagged lines
    // pass through whole.
    if (line.size() > 24 && line.compare(24, 7, "[LOCAL:") == 0 && tag != std::string::npos)
      out.push_back(line.substr(tag + 2));
    else
      out.push_back(line);
  }
  return out;
}

bool RecordingConsole::hasMessage(std::string_view message) const {
  for (const auto& m : messages())
    if (m == message) return true;
  return false;
}

}  // namespace lumivane::sim
