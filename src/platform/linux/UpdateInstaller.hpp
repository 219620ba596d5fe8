#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/UpdateSignature.hpp"

namespace lumivane::linux_platform {

// Installs a signed update into a per-user layout: each version in its own folder under the
// root (~/.local/lib/lumivane/<version>/, the program at <version>/lumivane) and the link
// "current" naming the one that runs. The switch is the atomic replacement of that link, so
// a failure at any step leaves the running version in place, and the previous version's
// folder stays for going back by hand.
class UpdateInstaller {
 public:
  static constexpr const char* kProgramName = "lumivane";
  static constexpr const char* kCurrentLink = "current";

  struct Outcome {
    // Empty on success; otherwise the text the user is shown under "Update failed".
    std::string failure;
    // What went wrong in more detail, for the log.
    std::string detail;
    // On success, the installed program reached through "current".
    std::filesystem::path program;

    bool ok() const { return failure.empty(); }
  };

  // `key` is the maker's key (a test may pass its own); without one every update is refused.
  UpdateInstaller(std::filesystem::path root, std::optional<UpdateKey> key,
                  std::uint64_t maxUnpackedBytes = std::uint64_t{1} << 30);

  // ~/.local/lib/lumivane, from $HOME; empty when HOME is not set.
  static std::filesystem::path defaultRoot();
  // The layout root when `program` runs from one (<root>/<version>/lumivane with a
  // <root>/current link beside it), else none: an install from the package manager is
  // updated by the package manager.
  static std::optional<std::filesystem::path> rootOf(const std::filesystem::path& program);

  // Checks the archive's detached signature, unpacks it beside the other versions, asks the
  // unpacked program for its version and switches "current" to it. `signature` is as served
  // (raw or base64); `version` is the version offered for it.
  Outcome install(const std::filesystem::path& archive, const std::string& signature,
                  const std::string& version) const;

 private:
  std::filesystem::path root_;
  std::optional<UpdateKey> key_;
  std::uint64_t maxUnpackedBytes_;
};

// A version text usable as a folder name: letters, digits, ".", "+", "-" and "_", not
// starting with "." or "-".
bool isInstallableVersion(const std::string& version);

}  // namespace lumivane::linux_platform
