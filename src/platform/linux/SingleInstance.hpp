#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/XdgPaths.hpp"

namespace lumivane::linux_platform {

// Another running copy of the same user, as the instance registry knows it.
struct RunningInstance {
  pid_t pid = 0;
  // Wall-clock seconds since 1970 of its launch; absent when its entry could not be read.
  std::optional<double> launchTime;
};

// The registry of the user's running copies: one file per copy, named by its process id,
// holding its launch time and locked by it (a POSIX record lock) for as long as it runs. A
// copy counts as running only while its lock is held by that very process id, so a stale
// entry or a reused process id is never mistaken for a copy.
class InstanceRegistry {
 public:
  // <runtime dir>/lumivane; without one, a folder of the user's cache per host. Empty when
  // neither is known.
  static std::string defaultDirectory(const XdgPaths& paths = XdgPaths::current());

  // `lockWait`: how long entering waits for another copy that is entering at the same time.
  explicit InstanceRegistry(std::string directory, double lockWait = 1.0);
  ~InstanceRegistry();  // withdraws this copy's entry
  InstanceRegistry(const InstanceRegistry&) = delete;
  InstanceRegistry& operator=(const InstanceRegistry&) = delete;

  // Enters this process, launched at `launchTime`, and returns the copies entered before it,
  // oldest first (unknown launch times first of all). Stale entries are removed on the way.
  // On failure returns nothing and sets `error`; no copy is then ever signalled.
  //
  // Entering and listing normally happen under the registry's lock, so of two copies started
  // together the second sees the first and the first does not see the second. When the lock
  // cannot be had in time the two may see each other, or only one of them may see the other;
  // then only copies launched strictly before this one (the lower process id first at equal
  // times) are listed, the newer ones seen go to `newerSeen()`, and `enteredWithoutLock()`
  // tells. Of any two copies, at least the one that entered second sees the other, and both
  // agree which is older: the older one goes, ended by the newer or by itself.
  std::vector<RunningInstance> registerAndListOlder(double launchTime, std::string& error);
  bool enteredWithoutLock() const { return enteredWithoutLock_; }
  const std::vector<RunningInstance>& newerSeen() const { return newerSeen_; }

  // Whether `pid` is still a running copy.
  bool isRunning(pid_t pid) const;

  const std::string& directory() const { return directory_; }

 private:
  std::string entryPath(pid_t pid) const;

  std::string directory_;
  double lockWait_;
  int ownEntry_ = -1;
  bool enteredWithoutLock_ = false;
  std::vector<RunningInstance> newerSeen_;
};

// What the takeover needs from the system, injected so that its waits can be tested on a
// virtual clock.
struct TakeoverOps {
  std::function<double()> now;  // monotonic seconds
  std::function<void(double)> sleep;
  std::function<bool(pid_t)> isRunning;
  std::function<void(pid_t)> terminate;       // a polite request
  std::function<void(pid_t)> forceTerminate;  // cannot be refused
  std::function<void(const std::string&)> log;
};

// The newest copy wins: asks every older copy to terminate, forces those still running after
// 2.0 s and gives up after 3.0 s, checking every 0.1 s. Blocks until then.
void takeOver(const std::vector<RunningInstance>& older, const TakeoverOps& ops);

// The real system: signals only processes that still hold their registry entry.
TakeoverOps systemTakeoverOps(const InstanceRegistry& registry);

// "yyyy-MM-dd HH:mm:ss +0000" for a launch time, or "unknown".
std::string describeLaunchTime(const std::optional<double>& launchTime);

}  // namespace lumivane::linux_platform
