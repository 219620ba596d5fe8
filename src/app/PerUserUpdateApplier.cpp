#include "app/PerUserUpdateApplier.hpp"

#include <spawn.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace lumivane::app {

namespace fs = std::filesystem;

PerUserUpdateApplier::PerUserUpdateApplier(std::optional<fs::path> root,
                                           std::optional<linux_platform::UpdateKey> key,
                                           fs::path temporaryFolder, std::function<void()> quit)
    : root_(std::move(root)),
      key_(key),
      temporaryFolder_(std::move(temporaryFolder)),
      quit_(std::move(quit)) {}

std::string PerUserUpdateApplier::install(const std::string& archive, const std::string& signature,
                                          const std::string& version) {
  if (!root_) return "This copy of Lumivane is updated by the package manager.";
  const fs::path path = temporaryFolder_ / "Lumivane-update.tar.gz";
  std::error_code ec;
  fs::remove(path, ec);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    if (!out.flush()) {
      lastDetail_ = "cannot write " + path.string();
      return "Could not download the update.";
    }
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
