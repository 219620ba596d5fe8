/*
 * Resolves the user's home and XDG folders from an injected variable lookup, a password-entry home
 * and a host name. A variable counts only when it is absolute; otherwise the folder is derived
 * from home, and it is empty when home is unknown. current resolves once from the real environment
 * and keeps the result for the life of the process. The directory checks stat each folder and
 * report, as text, a folder that is not a directory, belongs to someone else or can be written by
 * group or others; makePrivateDirectory creates missing parts with mode 0700 and then re-checks.
 */
#include "platform/linux/XdgPaths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumivane::linux_platform {

namespace {

// A relative or unset value counts as absent: XDG_CONFIG_HOME=cfg falls back to home plus
// /.config.
std::optional<std::string> absolute(const char* value) {
  if (value != nullptr && value[0] == '/') return std::string(value);
  return std::nullopt;
}

// An unknown home gives an empty path rather than a root-level one such as /.config.
std::string under(const std::string& home, const char* relative) {
  return home.empty() ? std::string() : home + relative;
}

std::optional<std::string> passwordEntryHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit; 16384 bytes is then used.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A non-zero result or a null entry means no password entry was found for this user.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return absolute(found->pw_dir);
}

std::string thisHost() {
  char host[HOST_NAME_MAX + 1] = {};
  // Passing one byte less keeps the zero-filled last byte, so even a truncated name is terminated;
  // failure or an empty name gives "localhost".
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  return host;
}

}  // namespace

XdgPaths XdgPaths::resolve(const Lookup& variable, const std::optional<std::string>& passwdHome,
                           std::string hostName) {
  XdgPaths paths;
  // HOME wins over the password entry; an empty result means neither is absolute.
  paths.home = absolute(variable("HOME")).value_or(passwdHome.value_or(""));
  paths.configHome = absolute(variable("XDG_CONFIG_HOME")).value_or(under(paths.home, "/.config"));
  paths.dataHome = absolute(variable("XDG_DATA_HOME")).value_or(under(paths.home, "/.local/share"));
  paths.cacheHome = absolute(variable("XDG_CACHE_HOME")).value_or(under(paths.home, "/.cache"));
  // No fallback: the runtime folder stays absent unless the variable gives an absolute path.
  paths.runtimeDir = absolute(variable("XDG_RUNTIME_DIR"));
  paths.hostName = std::move(hostName);
  paths.stateHome =
      absolute(variable("XDG_STATE_HOME")).value_or(under(paths.home, "/.local/state"));
  return paths;
}

const XdgPaths& XdgPaths::current() {
  // Initialized once, safely across threads; later changes to the environment are not seen.
  static const XdgPaths paths =
      resolve([](const char* name) { return std::getenv(name); }, passwordEntryHome(), thisHost());
  return paths;
}

std::string XdgPaths::hostCacheDirectory(const std::string& prefix) const {
  if (cacheHome.empty()) return {};
  // For example, cache /home/u/.cache, prefix "run-" and host h1 give
  // /home/u/.cache/lumivane/run-h1.
  return cacheHome + "/lumivane/" + prefix + hostName;
}

}  // namespace lumivane::linux_platform

namespace lumivane::linux_platform {

std::optional<std::string> XdgPaths::unsafeDirectory(const std::string& directory) {
  if (directory.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) {
    // A missing folder is not unsafe; makePrivateDirectory relies on this before creating it.
    if (errno == ENOENT) return std::nullopt;
    return directory + " cannot be examined (" + std::strerror(errno) + ")";
  }
  if (!S_ISDIR(st.st_mode)) return directory + " is not a directory";
  // Compared with the effective user id, the one that owns folders this process creates.
  if (st.st_uid != ::geteuid())
    return directory + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    // Four octal digits of the permission bits, for example "0775".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return directory + " can be written by other users (mode " + mode + ")";
  }
  return std::nullopt;
}

std::optional<std::string> XdgPaths::makePrivateDirectory(const std::string& directory) {
  if (directory.empty()) return std::string("no folder");
  // A folder that is already unsafe stays as it is: another user may have planted files in it.
  if (auto why = unsafeDirectory(directory)) return why;
  // Creates each prefix in turn: for /a/b it makes /a, then /a/b, since find returns npos for the
  // last part.
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    // An existing part is accepted as it is; only new parts get mode 0700.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot create " + part + " (" + std::strerror(errno) + ")";
    if (slash == std::string::npos) break;
  }
  // mkdir's mode is reduced by the umask and an existing leaf keeps its old mode, so chmod sets
  // 0700 explicitly.
  if (::chmod(directory.c_str(), 0700) != 0)
    return "cannot make " + directory + " private (" + std::strerror(errno) + ")";
  return unsafeDirectory(directory);
}

std::optional<std::string> XdgPaths::unsafeFolder() const {
  std::vector<std::string> folders = {configHome,
                                      configHome.empty() ? "" : configHome + "/lumivane", dataHome,
                                      dataHome.empty() ? "" : dataHome + "/lumivane"};
  if (runtimeDir) {
    folders.push_back(*runtimeDir);
    folders.push_back(*runtimeDir + "/lumivane");
  }
  // Returns the first problem in list order: the bases before their lumivane folders.
  for (const auto& folder : folders)
    if (auto why = unsafeDirectory(folder)) return why;
  return std::nullopt;
}

}  // namespace lumivane::linux_platform
