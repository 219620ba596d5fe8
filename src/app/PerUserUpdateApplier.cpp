#include "app/PerUserUpdateApplier.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace lumivane::app {

namespace fs = std::filesystem;

PerUserUpdateApplier::PerUserUpdateApplier(std::optional<fs::path> root,
                                           std::optional<linux_platform::UpdateKey> key,
                                           fs::path temporaryFolder, std::function<void()> quit,
                                           std::function<void(const std::string&)> log)
    : root_(std::move(root)),
      key_(key),
      temporaryFolder_(std::move(temporaryFolder)),
      quit_(std::move(quit)),
      log_(std::move(log)) {}

std::string PerUserUpdateApplier::install(const std::string& archive, const std::string& signature,
                                          const std::string& version) {
  lastDetail_.clear();
  std::string failure = attempt(archive, signature, version);
  if (!failure.empty() && log_)
    log_("Update to " + version + " failed: " + failure +
         (lastDetail_.empty() ? "" : " (" + lastDetail_ + ")"));
  return failure;
}

std::string PerUserUpdateApplier::attempt(const std::string& archive, const std::string& signature,
                                          const std::string& version) {
  if (!root_) return "This copy of Lumivane is updated by the package manager.";
  const fs::path path = temporaryFolder_ / "Lumivane-update.tar.gz";
  std::error_code ec;
  fs::remove(path, ec);
  // Made afresh and private: in a shared temporary folder another user could otherwise have
  // put a link or a file of their own there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  for (std::size_t offset = 0; written && offset < archive.size();) {
    const ssize_t n = ::write(fd, archive.data() + offset, archive.size() - offset);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) offset += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) {
    lastDetail_ = "cannot write " + path.string();
    if (fd >= 0) fs::remove(path, ec);
    return "Could not download the update.";
  }
  auto outcome = linux_platform::UpdateInstaller(*root_, key_).install(path, signature, version);
  fs::remove(path, ec);
  lastDetail_ = outcome.detail;
  if (!outcome.ok()) return outcome.failure;
  installed_ = outcome.program;
  return "";
}

void PerUserUpdateApplier::relaunch() {
  if (!installed_.empty()) {
    // In a session of its own, so that it outlives this copy; a failure to start it is
    // ignored like the rest of the relaunch, and this copy ends either way.
    const std::string program = installed_.string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
  }
  if (quit_) quit_();
}

}  // namespace lumivane::app
