#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumivane::linux_platform {

// Unpacks an update archive, a gzip-compressed tar, into a directory that must not exist yet.
// Every entry must stay inside that directory: absolute paths, ".." components, links that
// point out of the tree, writing through a link, and device files, pipes and sockets are all
// refused, as is an archive that unpacks to more than `maxBytes`. Set-id bits are dropped and
// owners are not restored.
class ArchiveExtractor {
 public:
  explicit ArchiveExtractor(std::uint64_t maxBytes) : maxBytes_(maxBytes) {}

  // Nothing on success; otherwise why the archive was refused or could not be read (for the
  // log). Whatever was unpacked before a refusal stays for the caller to remove.
  std::optional<std::string> extract(const std::filesystem::path& archive,
                                     const std::filesystem::path& destination) const;

 private:
  std::uint64_t maxBytes_;
};

}  // namespace lumivane::linux_platform
