#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/UpdateApplier.hpp"
#include "platform/linux/UpdateInstaller.hpp"

namespace lumivane::app {

// Updates a per-user install (~/.local/lib/lumivane/<version>/): the downloaded archive is
// kept as "Lumivane-update.tar.gz" in the temporary folder and installed beside the running
// version; the relaunch starts the new program, which takes over from this copy.
class PerUserUpdateApplier final : public UpdateApplier {
 public:
  // `root` is the layout the running program belongs to, none when the package manager
  // installed it; `quit` ends this copy; `log`, when given, is told why an install failed.
  PerUserUpdateApplier(std::optional<std::filesystem::path> root,
                       std::optional<linux_platform::UpdateKey> key,
                       std::filesystem::path temporaryFolder, std::function<void()> quit,
                       std::function<void(const std::string&)> log = {});

  bool canInstall() const override { return root_.has_value(); }
  std::string install(const std::string& archive, const std::string& signature,
                      const std::string& version) override;
  void relaunch() override;

  // The detail of the last failure, also given to the log.
  const std::string& lastDetail() const { return lastDetail_; }

 private:
  std::string attempt(const std::string& archive, const std::string& signature,
                      const std::string& version);

  std::optional<std::filesystem::path> root_;
  std::optional<linux_platform::UpdateKey> key_;
  std::filesystem::path temporaryFolder_;
  std::function<void()> quit_;
  std::function<void(const std::string&)> log_;
  std::filesystem::path installed_;
  std::string lastDetail_;
};

}  // namespace lumivane::app
