/*
 * Builds the log's account of how the process was launched, records the launch outcome at most
 * once, and finds a session autostart unit in the text of /proc/self/cgroup. description() reads
 * the fields recordLaunch() sets, so until recordLaunch has run it reports the launch event as not
 * yet seen.
 */
#include "core/shell/LaunchContext.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace lumivane {

std::string LaunchContext::description() const {
  std::vector<std::string> parts;
  if (loginFlag) parts.emplace_back("--login flag");
  // The optional has three states: absent (not examined), true (autostart seen, with the signal
  // named) and false.
  if (!launchedAsLoginItem)
    parts.emplace_back("launch event not yet seen");
  else if (*launchedAsLoginItem)
    parts.push_back("login-item autostart via " + matchedVia.value_or("unknown"));
  else
    parts.emplace_back("no login-item autostart");

  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  // Example: loginFlag set and nothing recorded yet gives "--login flag, launch event not yet seen
  // -> LOGIN launch".
  return text + " -> " + (isLoginLaunch() ? "LOGIN launch" : "manual launch");
}

void LaunchContext::recordLaunch(std::optional<std::string> via) {
  // Any recorded value, false included, ends recording, so the first outcome stays.
  if (launchedAsLoginItem) return;
  launchedAsLoginItem = via.has_value();
  matchedVia = std::move(via);
}

std::optional<std::string> LaunchContext::autostartUnitIn(std::string_view cgroupText) {
  constexpr std::string_view prefix = "app-";
  constexpr std::string_view suffix = "@autostart.service";
  // Walks the text line by line; a last line without a line end is still examined, because substr
  // with npos takes the rest.
  while (!cgroupText.empty()) {
    const auto end = cgroupText.find('\n');
    std::string_view line = cgroupText.substr(0, end);
    cgroupText = end == std::string_view::npos ? std::string_view{} : cgroupText.substr(end + 1);

    // "<hierarchy>:<controllers>:<path>"; the path is everything after the second colon.
    const auto first = line.find(':');
    if (first == std::string_view::npos) continue;
    const auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view path = line.substr(second + 1);
    // With no "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // unit.
    std::string_view unit = path.substr(path.rfind('/') + 1);

    if (unit.size() <= prefix.size() + suffix.size() || !unit.starts_with(prefix) ||
        !unit.ends_with(suffix))
      continue;
    // Lower-cased so that any capitalisation of the program's name in the unit matches.
    std::string name(unit.substr(prefix.size(), unit.size() - prefix.size() - suffix.size()));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Another program's autostart unit that happened to start us is no login launch of ours.
    if (name.find("lumivane") != std::string::npos) return std::string(unit);
  }
  return std::nullopt;
}

}  // namespace lumivane
