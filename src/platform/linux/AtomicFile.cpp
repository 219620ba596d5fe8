/*
 * Writes a file through a temporary sibling named "<name>.tmp-XXXXXX" that is filled, fsynced,
 * closed and renamed over the target, then fsyncs the directory so that the rename itself survives
 * a crash. removeLeftovers finds such siblings by the same mark and tail length and deletes those
 * whose target name the caller claims.
 */
#include "platform/linux/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace lumivane::linux_platform::AtomicFile {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryTail = 6;  // mkstemp's XXXXXX

bool fsyncDirectoryOf(const std::string& path) {
  auto dir = std::filesystem::path(path).parent_path();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool write(const std::string& path, const std::string& contents, unsigned mode) {
  std::string tmpl = path + std::string(kTemporaryMark) + "XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The mode is set on the descriptor before any data goes in, because mkostemp creates the file
  // with owner-only permissions.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  const char* p = contents.data();
  std::size_t left = contents.size();
  while (ok && left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure along with any error other than EINTR, so the loop
    // cannot spin for ever.
    if (n <= 0)
      ok = false;
    else {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  int savedErrno = errno;
  ok = (::close(fd) == 0) && ok;
  // The rename happens only after a clean close; the temporary file lives beside the target, so
  // both are on one file system and the rename replaces the target in one step.
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    savedErrno = errno;
    ::unlink(tmpl.c_str());
    errno = savedErrno;
    return false;
  }
  fsyncDirectoryOf(path);
  return true;
}

void removeLeftovers(const std::string& directory,
                     const std::function<bool(std::string_view target)>& ours) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= kTemporaryMark.size() + kTemporaryTail) continue;
    // For "state.json.tmp-a1b2c3" (21 characters) the mark starts at 21 - 6 - 5 = 10, so `ours` is
    // asked about "state.json".
    const std::size_t mark = name.size() - kTemporaryTail - kTemporaryMark.size();
    if (std::string_view(name).substr(mark, kTemporaryMark.size()) != kTemporaryMark) continue;
    if (ours(std::string_view(name).substr(0, mark))) fs::remove(entry.path(), ec);
  }
}

}  // namespace lumivane::linux_platform::AtomicFile
