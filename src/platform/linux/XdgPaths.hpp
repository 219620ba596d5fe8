#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lumivane::linux_platform {

// The user's home and XDG base directories. A relative XDG variable is ignored, as the base
// directory rules ask. No folder here is ever a shared one such as /tmp: where the home is
// unknown the folders built on it are empty and their users refuse to start that part.
struct XdgPaths {
  using Lookup = std::function<const char*(const char*)>;

  std::string home;                       // HOME, else the password database's entry; may be empty
  std::string configHome;                 // $XDG_CONFIG_HOME, else ~/.config
  std::string dataHome;                   // $XDG_DATA_HOME, else ~/.local/share
  std::string cacheHome;                  // $XDG_CACHE_HOME, else ~/.cache
  std::optional<std::string> runtimeDir;  // $XDG_RUNTIME_DIR; it has no fallback of its own
  std::string hostName;
  std::string stateHome;  // $XDG_STATE_HOME, else ~/.local/state

  // From the given variables and the password entry of the real user (`passwdHome`).
  static XdgPaths resolve(const Lookup& variable, const std::optional<std::string>& passwdHome,
                          std::string hostName);
  // This process's, read on first use and kept for the rest of the run.
  static const XdgPaths& current();

  // A private folder for this host's run-time files (sockets, lock entries) where there is
  // no runtime directory: a home may be shared by several machines over the network. Empty
  // when the home is unknown.
  std::string hostCacheDirectory(const std::string& prefix) const;

  // Why `directory` cannot hold this user's private files (another user owns it, or group or
  // others may write to it, so they could plant or swap what is read from it), as a line for
  // the user; nothing when it is safe or does not exist yet.
  static std::optional<std::string> unsafeDirectory(const std::string& directory);
  // Makes `directory` and whatever of its parents is missing, each private to the user whatever
  // the umask, and makes `directory` itself private. Why it cannot be used, when it cannot.
  static std::optional<std::string> makePrivateDirectory(const std::string& directory);
  // The first of the configuration, data and runtime folders, and of this program's own folders
  // in them, that is not safe.
  std::optional<std::string> unsafeFolder() const;
};

}  // namespace lumivane::linux_platform
