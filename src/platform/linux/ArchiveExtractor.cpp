#include "platform/linux/ArchiveExtractor.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace lumivane::linux_platform {

namespace fs = std::filesystem;

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The components of a relative path inside the tree, "." ones dropped; nothing when the path
// is absolute, empty or climbs with "..".
std::optional<std::vector<std::string_view>> insideComponents(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string_view> components;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") components.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (components.empty()) return std::nullopt;
  return components;
}

// Whether a symbolic link at `entry` (components inside the tree) pointing at `target` stays
// inside the tree. The folders above an entry are real ones (nothing is written through a
// link), so leading ".." climb real folders and can be counted; a ".." after a name could
// climb out of whatever that name links to, so it is refused.
bool linkStaysInside(const std::vector<std::string_view>& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t depth = entry.size() - 1;  // the folder holding the link
  bool descended = false;
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (depth == 0 || descended) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

std::string joined(const std::filesystem::path& root, const std::vector<std::string_view>& parts) {
  std::filesystem::path path = root;
  for (std::string_view p : parts)
    path /= std::string(p);
  return path.string();
}

std::string errorOf(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

}  // namespace

std::optional<std::string> ArchiveExtractor::extract(
    const std::filesystem::path& archivePath, const std::filesystem::path& destination) const {
  std::error_code ec;
  if (!std::filesystem::create_directory(destination, ec) || ec)
    return "cannot create " + destination.string();

  Reader reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
    return "cannot read the archive: " + errorOf(reader.get());

  Writer writer(archive_write_disk_new(), archive_write_free);
  // Entries are written at absolute paths below `destination`, built here from checked
  // components; the library's own symbolic-link guard would also refuse a link above the
  // destination (a home folder reached through a link).
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  const fs::path root = fs::absolute(destination).lexically_normal();
  // The links unpacked so far: nothing is written through one, so every folder above an
  // entry is a real one.
  std::set<std::string> links;
  // A hard link to a link is refused too: the copy would resolve from another folder.
  auto throughLink = [&](const std::vector<std::string_view>& parts, bool orIsOne) {
    std::string prefix;
    for (std::size_t i = 0; i + (orIsOne ? 0 : 1) < parts.size(); ++i) {
      prefix += std::string(parts[i]) + "/";
      if (links.contains(prefix)) return true;
    }
    return false;
  };

  std::uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return "cannot read the archive: " + errorOf(reader.get());

    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    auto parts = insideComponents(name);
    if (!parts || throughLink(*parts, false))
      return "entry \"" + name + "\" lies outside the archive's folder";

    // A hard link's entry carries no type of its own in every tar dialect.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto targetParts = insideComponents(hardlink);
      if (!targetParts || throughLink(*targetParts, true))
        return "link \"" + name + "\" points outside the archive's folder";
      archive_entry_set_hardlink(entry, joined(root, *targetParts).c_str());
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
          break;
        case AE_IFLNK: {
          const char* target = archive_entry_symlink(entry);
          if (!target || !linkStaysInside(*parts, target))
            return "link \"" + name + "\" points outside the archive's folder";
          std::string key;
          for (std::string_view p : *parts)
            key += std::string(p) + "/";
          links.insert(key);
          break;
        }
        default:
          return "entry \"" + name + "\" is not a file, folder or link";
      }
    }

    const la_int64_t size = archive_entry_size(entry);
    total += size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (total > maxBytes_) return "the archive unpacks to more than the size limit";

    archive_entry_set_pathname(entry, joined(root, *parts).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return "cannot unpack \"" + name + "\": " + errorOf(writer.get());

    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    while ((status = archive_read_data_block(reader.get(), &block, &length, &offset)) ==
           ARCHIVE_OK) {
      if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK)
        return "cannot unpack \"" + name + "\": " + errorOf(writer.get());
    }
    if (status != ARCHIVE_EOF) return "cannot read the archive: " + errorOf(reader.get());
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return "cannot unpack \"" + name + "\": " + errorOf(writer.get());
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return "cannot finish unpacking: " + errorOf(writer.get());
  return std::nullopt;
}

}  // namespace lumivane::linux_platform
