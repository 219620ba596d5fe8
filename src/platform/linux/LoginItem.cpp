#include "platform/linux/LoginItem.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/AtomicFile.hpp"

namespace lumivane::linux_platform {

namespace {

constexpr const char* kEntryName = "lumivane.desktop";

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The keys of the [Desktop Entry] group, as far as deciding whether the session runs it.
bool sessionSkips(std::istream& in) {
  bool inMainGroup = false;
  bool skips = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      inMainGroup = text == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(text.substr(0, eq));
    const std::string value = trimmed(text.substr(eq + 1));
    if (key == "Hidden" && value == "true") skips = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") skips = true;
  }
  return skips;
}

}  // namespace

std::string LoginItem::defaultAutostartDirectory(const XdgPaths& paths) {
  if (paths.configHome.empty()) return {};
  return paths.configHome + "/autostart";
}

std::string LoginItem::currentExecutable() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted))
    path.resize(path.size() - deleted.size());
  return path;
}

LoginItem::LoginItem(std::string autostartDirectory, std::string executable)
    : directory_(std::move(autostartDirectory)), executable_(std::move(executable)) {}

std::string LoginItem::entryPath() const {
  return directory_ + "/" + kEntryName;
}

LoginItem::State LoginItem::state() const {
  if (directory_.empty() || executable_.empty()) return State::unsupported;
  std::ifstream in(entryPath());
  if (!in) return State::notRegistered;
  return sessionSkips(in) ? State::notRegistered : State::enabled;
}

std::optional<std::string> LoginItem::setEnabled(bool enabled) {
  const State before = state();
  if (before == State::unsupported)
    return std::string(
        "Start at Login needs a per-user autostart folder ($XDG_CONFIG_HOME/autostart or "
        "~/.config/autostart) and a readable path to the lumivane program.");
  if (enabled) {
    if (before == State::enabled) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    if (AtomicFile::write(entryPath(), desktopEntry(executable_), 0644)) return std::nullopt;
    const int error = errno;
    // A failure that still leaves the entry in place is no failure for the user.
    if (state() == State::enabled) return std::nullopt;
    return "Could not enable Start at Login: " + std::string(std::strerror(error));
  }
  std::error_code ec;
  if (!std::filesystem::exists(entryPath(), ec)) return std::nullopt;
  if (::unlink(entryPath().c_str()) == 0) return std::nullopt;
  const int error = errno;
  if (state() == State::notRegistered) return std::nullopt;
  return "Could not disable Start at Login: " + std::string(std::strerror(error));
}

std::string LoginItem::execArgument(std::string_view argument) {
  // Reserved characters force quoting; inside quotes four characters need a backslash.
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (argument.find_first_of(reserved) == std::string_view::npos) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // Then the value is a string of the entry: its own escapes, and "%" is a field code.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string LoginItem::desktopEntry(const std::string& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Lumivane\n"
         "Comment=Share one keyboard and mouse across the computers of a local network\n"
         "Exec=" +
         execArgument(executable) +
         " --login\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace lumivane::linux_platform
