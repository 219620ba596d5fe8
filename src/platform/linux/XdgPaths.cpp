#include "platform/linux/XdgPaths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace lumivane::linux_platform {

namespace {

std::optional<std::string> absolute(const char* value) {
  if (value != nullptr && value[0] == '/') return std::string(value);
  return std::nullopt;
}

std::string under(const std::string& home, const char* relative) {
  return home.empty() ? std::string() : home + relative;
}

std::optional<std::string> passwordEntryHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return absolute(found->pw_dir);
}

std::string thisHost() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  return host;
}

}  // namespace

XdgPaths XdgPaths::resolve(const Lookup& variable, const std::optional<std::string>& passwdHome,
                           std::string hostName) {
  XdgPaths paths;
  paths.home = absolute(variable("HOME")).value_or(passwdHome.value_or(""));
  paths.configHome = absolute(variable("XDG_CONFIG_HOME")).value_or(under(paths.home, "/.config"));
  paths.dataHome = absolute(variable("XDG_DATA_HOME")).value_or(under(paths.home, "/.local/share"));
  paths.cacheHome = absolute(variable("XDG_CACHE_HOME")).value_or(under(paths.home, "/.cache"));
  paths.runtimeDir = absolute(variable("XDG_RUNTIME_DIR"));
  paths.hostName = std::move(hostName);
  paths.stateHome =
      absolute(variable("XDG_STATE_HOME")).value_or(under(paths.home, "/.local/state"));
  return paths;
}

const XdgPaths& XdgPaths::current() {
  static const XdgPaths paths =
      resolve([](const char* name) { return std::getenv(name); }, passwordEntryHome(), thisHost());
  return paths;
}

std::string XdgPaths::hostCacheDirectory(const std::string& prefix) const {
  if (cacheHome.empty()) return {};
  return cacheHome + "/lumivane/" + prefix + hostName;
}

}  // namespace lumivane::linux_platform
