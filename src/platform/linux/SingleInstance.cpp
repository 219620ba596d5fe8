#include "platform/linux/SingleInstance.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/linux/SystemLog.hpp"

namespace lumivane::linux_platform {

namespace {

std::optional<pid_t> pidFromName(const char* name) {
  if (!*name || std::strlen(name) > 10) return std::nullopt;
  long long value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
  }
  if (value <= 0 || value > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(value);
}

// The process id holding a write lock on the open file, if any.
std::optional<pid_t> lockHolder(int fd) {
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &query) != 0 || query.l_type == F_UNLCK) return std::nullopt;
  return query.l_pid;
}

std::optional<double> readLaunchTime(int fd) {
  char buffer[64] = {};
  ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(buffer, &end);
  if (errno != 0 || end == buffer || (*end != '\n' && *end != '\0') || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Launch order by time, unknown times first, the process id breaking ties: of any two
// distinct copies exactly one comes first.
bool launchedBefore(const RunningInstance& a, const RunningInstance& b) {
  if (a.launchTime != b.launchTime) return a.launchTime < b.launchTime;
  return a.pid < b.pid;
}

bool ownedByUs(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

std::string InstanceRegistry::defaultDirectory(const XdgPaths& paths) {
  if (paths.runtimeDir) return *paths.runtimeDir + "/lumivane";
  // Process ids mean nothing across the hosts that may share a network home.
  return paths.hostCacheDirectory("instances-");
}

InstanceRegistry::InstanceRegistry(std::string directory, double lockWait)
    : directory_(std::move(directory)), lockWait_(lockWait) {}

InstanceRegistry::~InstanceRegistry() {
  if (ownEntry_ < 0) return;
  ::unlink(entryPath(::getpid()).c_str());
  ::close(ownEntry_);
}

std::string InstanceRegistry::entryPath(pid_t pid) const {
  return directory_ + "/" + std::to_string(pid);
}

std::vector<RunningInstance> InstanceRegistry::registerAndListOlder(double launchTime,
                                                                    std::string& error) {
  if (directory_.empty()) {
    error = "no private runtime directory and the home directory is unknown";
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  struct stat st {};
  if (::lstat(directory_.c_str(), &st) != 0) {
    error = errnoText("cannot create " + directory_);
    return {};
  }
  // Entries here decide which processes get signalled: the folder must be ours alone.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    error = directory_ + " is not a folder of this user";
    return {};
  }
  if ((st.st_mode & 077) != 0 && ::chmod(directory_.c_str(), 0700) != 0) {
    error = errnoText("cannot make " + directory_ + " private");
    return {};
  }

  // Entering and listing happen under one lock, so of two copies started at the same moment
  // the second sees the first. A copy frozen while holding it must not block us for good.
  int registryLock =
      ::open((directory_ + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool locked = false;
  if (registryLock >= 0) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(lockWait_);
    while (!(locked = ::flock(registryLock, LOCK_EX | LOCK_NB) == 0) &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  enteredWithoutLock_ = !locked;

  std::vector<RunningInstance> older;
  const pid_t self = ::getpid();
  int fd = ::open(entryPath(self).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The time goes in before the lock that makes the entry count, so that a copy listing
  // without the registry lock never reads a half-made entry as one of unknown age.
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%.6f\n", launchTime);
  // An entry without a readable time still counts, as launched long ago: any later copy
  // that finds it is newer, which is true.
  if (fd >= 0 && ::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] auto written = ::pwrite(fd, text, static_cast<std::size_t>(length), 0);
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) {
    error = errnoText("cannot enter " + entryPath(self));
    if (fd >= 0) ::close(fd);
    if (registryLock >= 0) ::close(registryLock);
    return {};
  }
  ownEntry_ = fd;

  if (DIR* dir = ::opendir(directory_.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      auto pid = pidFromName(entry->d_name);
      if (!pid || *pid == self) continue;
      const std::string path = entryPath(*pid);
      int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (other < 0) continue;
      auto holder = lockHolder(other);
      if (!holder) {
        ::unlink(path.c_str());  // its copy is gone
      } else if (*holder == *pid && ownedByUs(*pid)) {
        RunningInstance instance{*pid, readLaunchTime(other)};
        if (locked || launchedBefore(instance, {self, launchTime}))
          older.push_back(instance);
        else
          newerSeen_.push_back(instance);
      }
      ::close(other);
    }
    ::closedir(dir);
  }
  if (registryLock >= 0) ::close(registryLock);

  std::sort(older.begin(), older.end(), launchedBefore);
  return older;
}

bool InstanceRegistry::isRunning(pid_t pid) const {
  int fd = ::open(entryPath(pid).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  auto holder = lockHolder(fd);
  ::close(fd);
  return holder == pid;
}

void takeOver(const std::vector<RunningInstance>& older, const TakeoverOps& ops) {
  if (older.empty()) return;
  std::vector<pid_t> remaining;
  for (const auto& instance : older) {
    ops.log("Lumivane: terminating duplicate instance pid " + std::to_string(instance.pid) +
            " (launched " + describeLaunchTime(instance.launchTime) +
            ") — single-instance takeover (#88)");
    ops.terminate(instance.pid);
    remaining.push_back(instance.pid);
  }

  const double started = ops.now();
  const double forceAt = started + 2.0;
  const double giveUpAt = started + 3.0;
  bool forced = false;
  for (;;) {
    ops.sleep(0.1);
    std::erase_if(remaining, [&](pid_t pid) { return !ops.isRunning(pid); });
    if (remaining.empty()) return;
    const double now = ops.now();
    if (!forced && now >= forceAt) {
      for (const auto& instance : older) {
        if (std::find(remaining.begin(), remaining.end(), instance.pid) == remaining.end())
          continue;
        ops.log("Lumivane: force-terminating unresponsive duplicate pid " +
                std::to_string(instance.pid) + " (#88)");
        ops.forceTerminate(instance.pid);
      }
      forced = true;
    }
    if (now >= giveUpAt) {
      std::string pids;
      for (pid_t pid : remaining)
        pids += (pids.empty() ? "" : ",") + std::to_string(pid);
      ops.log("Lumivane: duplicate instance(s) " + pids +
              " did not exit — listener bind may fail (#88)");
      return;
    }
  }
}

TakeoverOps systemTakeoverOps(const InstanceRegistry& registry) {
  // A process that no longer holds its entry has exited, even if its id lives on as a zombie
  // or has been reused; it is never signalled.
  auto running = [&registry](pid_t pid) { return ::kill(pid, 0) == 0 && registry.isRunning(pid); };
  TakeoverOps ops;
  ops.now = [] {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  };
  ops.sleep = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  ops.isRunning = running;
  ops.terminate = [running](pid_t pid) {
    if (running(pid)) ::kill(pid, SIGTERM);
  };
  ops.forceTerminate = [running](pid_t pid) {
    if (running(pid)) ::kill(pid, SIGKILL);
  };
  ops.log = writeSystemLog;
  return ops;
}

std::string describeLaunchTime(const std::optional<double>& launchTime) {
  if (!launchTime) return "unknown";
  const std::time_t seconds = static_cast<std::time_t>(std::floor(*launchTime));
  std::tm parts{};
  if (!::gmtime_r(&seconds, &parts)) return "unknown";
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

}  // namespace lumivane::linux_platform
