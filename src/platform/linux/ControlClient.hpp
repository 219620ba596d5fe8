#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::linux_platform::ControlClient {

// Where the running copy listens for `lumivane ctl`: "lumivane-control" in $XDG_RUNTIME_DIR
// when that is a private directory of this user, otherwise in lumivane-<uid> inside a folder of
// the user's cache for this host, which `create` makes with mode 0700 (never in a folder that
// all users share, such as /tmp). A directory that another user owns or can enter is refused,
// so nobody else can put a socket where this user's commands go.
struct Location {
  std::optional<std::string> path;
  std::string error;  // when there is no path
};
Location locate(bool create);
// The same rule with the runtime directory (may be null) and the fallback's parent given.
Location locateIn(const char* runtimeDirectory, const std::string& fallbackParent, bool create);

// One request to the copy listening at `path`, answered in full or failed.
struct Exchange {
  enum class Outcome { answered, notRunning, failed };
  Outcome outcome = Outcome::failed;
  std::string reply;  // answered
  std::string error;  // failed
};
Exchange ask(const std::string& path, const std::string& requestLine, int timeoutMs);

// `lumivane ctl <words>`: asks the running copy and prints its answer to `out`, or an error to
// `err`. Exit status: 0 done, 1 refused or failed, 2 usage, 3 no copy running.
int run(const std::vector<std::string>& words, const Location& where, std::ostream& out,
        std::ostream& err, int timeoutMs = 10000);

inline constexpr int exitRefused = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitNotRunning = 3;

}  // namespace lumivane::linux_platform::ControlClient
