/*
 * Manages a per-user XDG autostart entry that starts this program with --login. readEntry pulls
 * the keys that matter from the file. execProgram undoes the Exec escaping and quoting that
 * execArgument and desktopEntry apply when writing. startsProgram and isInLayout compare the named
 * program with the running one or with its update layout. state, needsRepair, pointAtStablePath
 * and setEnabled read the entry afresh from entryPath, so nothing about the file is kept between
 * calls.
 */
#include "platform/linux/LoginItem.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/AtomicFile.hpp"
#include "platform/linux/UpdateInstaller.hpp"

namespace lumivane::linux_platform {

namespace {

constexpr const char* kEntryName = "lumivane.desktop";

std::string trimmed(std::string_view text) {
  // Strips spaces, tabs and carriage returns at both ends, so "  Exec=x \r" becomes "Exec=x". Text
  // that is all blanks becomes empty.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

struct EntryKeys {
  bool skipped = false;
  std::string exec;
};

// The keys of the [Desktop Entry] group, as far as deciding whether the session runs it.
EntryKeys readEntry(std::istream& in) {
  bool inMainGroup = false;
  EntryKeys keys;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trimmed(line);
    // Comments and blank lines are skipped. A group header turns parsing on only for [Desktop
    // Entry], so the same keys in other groups are ignored.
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
    if (key == "Hidden" && value == "true") keys.skipped = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") keys.skipped = true;
    if (key == "Exec") keys.exec = value;
  }
  return keys;
}

}  // namespace

bool LoginItem::startsProgram(std::string_view execValue, const std::string& executable) {
  const std::string program = execProgram(execValue);
  if (program.empty()) return false;
  namespace fs = std::filesystem;
  // A bare name is looked up on the session's PATH, which we cannot know: its name decides.
  if (program.find('/') == std::string::npos)
    return program == fs::path(executable).filename().string();
  // Paths are compared after resolving links and dot segments as far as the path exists. If either
  // path cannot be resolved, the plain strings must match exactly.
  std::error_code ec1, ec2;
  const auto a = fs::weakly_canonical(program, ec1);
  const auto b = fs::weakly_canonical(executable, ec2);
  if (ec1 || ec2) return program == executable;
  return a == b;
}

std::string LoginItem::defaultAutostartDirectory(const XdgPaths& paths) {
  if (paths.configHome.empty()) return {};
  return paths.configHome + "/autostart";
}

std::string LoginItem::currentExecutable() {
  std::error_code ec;
  // When the program file was removed or replaced after it started, the link reads with a "
  // (deleted)" suffix, and that suffix is cut off here.
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted))
    path.resize(path.size() - deleted.size());
  return path;
}

LoginItem::LoginItem(std::string autostartDirectory, std::string executable)
    : directory_(std::move(autostartDirectory)), executable_(std::move(executable)) {
  if (executable_.empty()) return;
  program_ = executable_;
  // Outside a layout, program_ is the executable itself. Inside one, it names kProgramName under
  // kCurrentLink of the root that rootOf found.
  if (auto root = UpdateInstaller::rootOf(executable_)) {
    program_ = (*root / UpdateInstaller::kCurrentLink / UpdateInstaller::kProgramName).string();
    // Resolved once: entries are compared with it by their resolved folder.
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(*root, ec);
    // If the root cannot be resolved, layoutRoot_ stays empty, and only direct matches with
    // program_ or executable_ count as ours.
    if (!ec) layoutRoot_ = resolved.string();
  }
}

bool LoginItem::isInLayout(const std::string& program) const {
  if (!layoutRoot_) return false;
  namespace fs = std::filesystem;
  const fs::path path(program);
  // Only an absolute path ending in kProgramName qualifies. Its grandparent is taken as the layout
  // root, so <root>/<version>/<kProgramName> gives <root>.
  if (!path.is_absolute() || path.filename() != UpdateInstaller::kProgramName) return false;
  std::error_code ec;
  const auto folder = fs::weakly_canonical(path.parent_path().parent_path(), ec);
  return !ec && fs::path(*layoutRoot_) == folder;
}

bool LoginItem::startsUs(std::string_view execValue) const {
  if (startsProgram(execValue, program_) || startsProgram(execValue, executable_)) return true;
  if (!layoutRoot_) return false;
  // Another version's folder, or a link into the layout such as ~/.local/bin/lumivane.
  const std::string program = execProgram(execValue);
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(program, ec);
  // The path is tried as written and then resolved, so a link that points into the layout also
  // counts.
  return isInLayout(program) || (!ec && isInLayout(resolved.string()));
}

std::string LoginItem::entryPath() const {
  return directory_ + "/" + kEntryName;
}

LoginItem::State LoginItem::state() const {
  if (directory_.empty() || executable_.empty()) return State::unsupported;
  std::ifstream in(entryPath());
  if (!in) return State::notRegistered;
  const EntryKeys keys = readEntry(in);
  // An entry that is Hidden or disabled, or that starts a foreign program, counts the same as no
  // entry.
  if (keys.skipped || !startsUs(keys.exec)) return State::notRegistered;
  return State::enabled;
}

bool LoginItem::needsRepair() const {
  if (directory_.empty() || executable_.empty()) return false;
  std::ifstream in(entryPath());
  if (!in) return false;
  // Unlike state(), this ignores the skip keys, so a disabled entry that starts us needs no
  // repair.
  return !startsUs(readEntry(in).exec);
}

bool LoginItem::pointAtStablePath() {
  if (!layoutRoot_ || directory_.empty()) return false;
  EntryKeys keys;
  {
    std::ifstream in(entryPath());
    if (!in) return false;
    keys = readEntry(in);
  }
  const std::string named = execProgram(keys.exec);
  namespace fs = std::filesystem;
  // Only a path into one version's folder; "current" and links to it already follow updates.
  if (keys.skipped || !isInLayout(named) ||
      fs::path(named).parent_path().filename() == UpdateInstaller::kCurrentLink)
    return false;
  return AtomicFile::write(entryPath(), desktopEntry(program_), 0644);
}

std::string LoginItem::execProgram(std::string_view value) {
  // First the value's own string escapes, then the command line's quoting.
  std::string text;
  // First pass: \s, \n, \t and \r become their characters, any other escaped character stands for
  // itself, and a lone trailing backslash is kept.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    const char next = value[++i];
    text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  std::string program;
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return {};
  if (text[i] == '"') {
    // Inside double quotes a backslash takes the next character literally, and an unclosed quote
    // runs to the end. For example, "/opt/a b/lumivane" --login yields /opt/a b/lumivane.
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      program += text[i];
    }
  } else {
    for (; i < text.size() && text[i] != ' '; ++i)
      program += text[i];
  }
  std::string unescaped;
  for (std::size_t k = 0; k < program.size(); ++k) {
    // Field-code escaping is undone last, so /opt/100%%/x becomes /opt/100%/x, while a single % is
    // kept.
    if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
    unescaped += program[k];
  }
  return unescaped;
}

std::optional<std::string> LoginItem::setEnabled(bool enabled) {
  const State before = state();
  if (before == State::unsupported)
    return std::string(
        "Start at Login needs a per-user autostart folder ($XDG_CONFIG_HOME/autostart or "
        "~/.config/autostart) and a readable path to the lumivane program.");
  if (enabled) {
    if (before == State::enabled) {
      // When the entry is already enabled, only an entry that names a version folder is rewritten,
      // and the result of that rewrite is not reported.
      pointAtStablePath();
      return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    if (AtomicFile::write(entryPath(), desktopEntry(program_), 0644)) return std::nullopt;
    // errno is saved before state() runs, because the file reads in state() may overwrite it.
    const int error = errno;
    // A failure that still leaves the entry in place is no failure for the user.
    if (state() == State::enabled) return std::nullopt;
    return "Could not enable Start at Login: " + std::string(std::strerror(error));
  }
  std::error_code ec;
  if (!std::filesystem::exists(entryPath(), ec)) return std::nullopt;
  if (::unlink(entryPath().c_str()) == 0) return std::nullopt;
  const int error = errno;
  // After a failed unlink, a remaining entry that the session skips or that starts another program
  // still counts as disabled.
  if (state() == State::notRegistered) return std::nullopt;
  return "Could not disable Start at Login: " + std::string(std::strerror(error));
}

std::string LoginItem::execArgument(std::string_view argument) {
  // Reserved characters force quoting; inside quotes four characters need a backslash.
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  // An argument without reserved characters stays bare. /opt/my app/x gets double quotes because
  // of its space, and /x/$y becomes "/x/\$y".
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
  // The backslash added by quoting is doubled here, so /x/$y ends as "/x/\\$y". execProgram's two
  // passes turn this back into /x/$y.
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
  // X-GNOME-Autostart-enabled=true keeps readEntry from marking the entry skipped. --login follows
  // the quoted program as a separate argument.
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
