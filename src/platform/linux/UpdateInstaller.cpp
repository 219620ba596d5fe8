/*
 * Installs a signed update archive into the per-user layout. The steps run in a fixed order: check
 * the version text, require the key, verify the signature over the archive's exact bytes, unpack
 * into a hidden per-process folder under the root, and require a regular file named lumivane at
 * the top of that folder. The program is then run with --version and must print exactly the
 * expected line. Only after that is the folder renamed to the version's name and "current" swapped
 * through a temporary link. Every failure after unpacking has begun removes the hidden folder
 * before returning, so the existing versions and "current" stay as they were.
 */
#include "platform/linux/UpdateInstaller.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/linux/ArchiveExtractor.hpp"

// The child started by posix_spawn is given this process's environment.
extern char** environ;

namespace lumivane::linux_platform {

namespace fs = std::filesystem;

namespace {

// The unpacked program must answer --version within this time; after it, the program is killed and
// treated as having given no answer.
constexpr auto kVersionDeadline = std::chrono::seconds(10);
// Reading stops once the output grows past this many bytes; the child is then unfinished, so it is
// killed and no answer is returned.
constexpr std::size_t kMaxVersionOutput = 4096;

// Runs `program --version` and returns what it printed on its standard output; none when it
// could not be started, failed, or did not finish within the deadline.
std::optional<std::string> versionOutput(const fs::path& program) {
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the copy that dup2 places on its standard
  // output does not carry the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // Standard error is discarded, so only standard output is compared.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--version"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // The parent's write end is already closed, so end of file on the read end means the child
  // closed its own output.
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }

  std::string output;
  bool finished = false;
  const auto deadline = std::chrono::steady_clock::now() + kVersionDeadline;
  // A child that keeps printing reaches this bound: for example, after 4608 bytes the size is over
  // 4096 and the loop ends unfinished.
  while (output.size() <= kMaxVersionOutput) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{pipeFds[0], POLLIN, 0};
    // A timeout (0) or a poll error (negative) ends reading without end of file.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    // A read of zero bytes is end of file, the only way the output counts as complete.
    if (n == 0) {
      finished = true;
      break;
    }
    if (n < 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  // Killing an unfinished child keeps waitpid below from blocking beyond the deadline.
  if (!finished) ::kill(pid, SIGKILL);
  int status = 0;
  // Retried on EINTR; reaping the child also leaves no zombie behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a child that closed its output and then exited normally with status 0 gives an answer.
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// Read in binary mode, so the signature is checked over the file's bytes exactly as stored.
std::optional<std::string> readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failed Outcome always carries an empty program path.
UpdateInstaller::Outcome failed(std::string failure, std::string detail) {
  return {std::move(failure), std::move(detail), {}};
}

}  // namespace

bool isInstallableVersion(const std::string& version) {
  // A leading dot refuses ".", ".." and hidden names such as ".incoming-4312"; a leading dash
  // refuses names that begin like an option.
  if (version.empty() || version.size() > 64 || version[0] == '.' || version[0] == '-')
    return false;
  for (char c : version) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  // "current" passes the character check but names the link itself, so it is refused.
  return version != UpdateInstaller::kCurrentLink;
}

UpdateInstaller::UpdateInstaller(fs::path root, std::optional<UpdateKey> key,
                                 std::uint64_t maxUnpackedBytes)
    : root_(std::move(root)), key_(key), maxUnpackedBytes_(maxUnpackedBytes) {}

// For example, HOME=/home/u gives /home/u/.local/lib/lumivane.
fs::path UpdateInstaller::defaultRoot() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return fs::path(home) / ".local" / "lib" / "lumivane";
}

std::optional<fs::path> UpdateInstaller::rootOf(const fs::path& program) {
  if (program.filename() != kProgramName) return std::nullopt;
  // For example, /r/2.1/lumivane gives /r; a bare "lumivane" gives an empty path, which is
  // refused.
  const fs::path root = program.parent_path().parent_path();
  std::error_code ec;
  if (root.empty() || !fs::is_symlink(root / kCurrentLink, ec)) return std::nullopt;
  return root;
}

UpdateInstaller::Outcome UpdateInstaller::install(const fs::path& archive,
                                                  const std::string& signature,
                                                  const std::string& version) const {
  // Checked first, because the version later becomes a folder name under root_.
  if (!isInstallableVersion(version))
    return failed("The offered version \"" + version + "\" cannot be installed.",
                  "version text unusable as a folder name");

  // The signature is checked before anything in the archive is read or run.
  if (!key_)
    return failed("This copy of Lumivane has no key to check updates with.",
                  "built without an update key");
  auto raw = decodeUpdateSignature(signature);
  if (!raw) return failed("The update's signature is invalid.", "signature is malformed");
  auto contents = readWhole(archive);
  if (!contents)
    return failed("The update archive could not be unpacked.", "cannot read " + archive.string());
  if (!verifyUpdateSignature(*contents, *raw, *key_))
    return failed("The update was not signed by Brindlecote Software.",
                  "signature does not match the maker's key");

  // Unpacked beside the other versions, so that moving it into place is a rename.
  std::error_code ec;
  fs::create_directories(root_, ec);
  // Named after the process id, for example .incoming-4312, so copies installing at the same time
  // unpack into separate folders; the leading dot keeps it from ever matching a version folder.
  const fs::path incoming = root_ / (".incoming-" + std::to_string(::getpid()));
  // Clears anything left under this name by an earlier process that had the same id.
  fs::remove_all(incoming, ec);
  // Removes the unpacked folder on every later failure; its own errors are ignored because a
  // failure is already being returned.
  auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(incoming, ignored);
  };
  // A non-empty result is the extractor's reason for refusing, passed on as the detail.
  if (auto refused = ArchiveExtractor(maxUnpackedBytes_).extract(archive, incoming)) {
    discard();
    return failed("The update archive could not be unpacked.", *refused);
  }
  const fs::path program = incoming / kProgramName;
  // symlink_status does not follow a link, so a symbolic link named lumivane is refused; only a
  // regular file counts.
  if (!fs::is_regular_file(fs::symlink_status(program, ec))) {
    discard();
    return failed(std::string("The update archive did not contain ") + kProgramName + ".",
                  "no program at the archive's top level");
  }
  auto reported = versionOutput(program);
  // The whole output must match, including the line feed: for version 2.1 that is "Lumivane 2.1"
  // followed by a newline.
  const std::string expected = "Lumivane " + version + "\n";
  if (!reported || *reported != expected) {
    discard();
    return failed("The update does not report version " + version + ".",
                  reported ? "it printed \"" + *reported + "\"" : "it did not run");
  }

  const fs::path current = root_ / kCurrentLink;
  const fs::path destination = root_ / version;
  // symlink_status also finds a dangling link that has the version's name.
  if (fs::exists(fs::symlink_status(destination, ec))) {
    // Left by an earlier attempt, or the running version itself, which must stay.
    if (fs::read_symlink(current, ec) == fs::path(version)) {
      discard();
      return failed("Version " + version + " is already installed.", "current names it");
    }
    // A leftover folder that is not the running version is removed so that the rename below finds
    // the name free.
    fs::remove_all(destination, ec);
  }
  // Root and the unpacked folder are the same directory, so this is a rename; if it fails,
  // "current" is untouched.
  fs::rename(incoming, destination, ec);
  if (ec) {
    discard();
    return failed(ec.message(), "cannot move the new version into place");
  }
  // rename() replaces the old link in one step: "current" names one version at every moment.
  const fs::path fresh = root_ / (".current-" + std::to_string(::getpid()));
  // Clears a temporary link left by a process with the same id, since create_symlink fails when
  // the name already exists.
  fs::remove(fresh, ec);
  // The target is the bare version name, for example "2.1", resolved relative to root_.
  fs::create_symlink(version, fresh, ec);
  // The rename over "current" is tried only when the temporary link was created.
  if (!ec) fs::rename(fresh, current, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return failed(ec.message(), "cannot switch \"current\" to " + version);
  }
  // The returned path goes through "current", so it reaches whichever version "current" names when
  // it is opened.
  return {"", "", current / kProgramName};
}

}  // namespace lumivane::linux_platform
