/*
 * Finds the running copy's control socket and talks to it. locateIn picks a private directory: the
 * runtime directory, or else a per-user folder under the given parent. ask connects over a Unix
 * stream socket, checks the listener's user, sends one request line and reads until the other end
 * closes, all under one deadline. run builds the request from the words, reads a passphrase from
 * standard input when the command needs one, and turns each outcome into text and an exit status.
 */
#include "platform/linux/ControlClient.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "core/shell/ControlProtocol.hpp"
#include "platform/linux/XdgPaths.hpp"

namespace lumivane::linux_platform::ControlClient {

namespace {

constexpr const char* kSocketName = "lumivane-control";
// Replies are a few lines per peer; this is far beyond any real one.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

// Owned by this user and closed to everyone else.
std::optional<std::string> privateDirectoryProblem(const std::string& dir) {
  // lstat, not stat, so a symbolic link in place of the directory is reported as "not a directory"
  // rather than followed.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::string("not a directory");
  if (st.st_uid != ::geteuid()) return std::string("owned by another user");
  // Any permission bit for group or others counts as open: mode 0750 leaves 050 and is refused.
  if ((st.st_mode & 077) != 0) return std::string("open to other users");
  return std::nullopt;
}

// Owns one descriptor and closes it on every return path of ask; a negative value from a failed
// socket() is never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using Clock = std::chrono::steady_clock;

// Waits for `events` until the deadline; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on each pass, so a poll cut short by a signal does not restart
    // the full wait. Truncation to milliseconds means 0.9 ms left polls with 0 and returns at once
    // when nothing is ready.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n == 0) return false;
    // EINTR loops; any other poll error ends the wait as a failure.
    if (errno != EINTR) return false;
  }
}

Exchange failed(std::string why) {
  return {Exchange::Outcome::failed, {}, std::move(why)};
}

}  // namespace

Location locate(bool create) {
  const auto& paths = XdgPaths::current();
  return locateIn(paths.runtimeDir ? paths.runtimeDir->c_str() : nullptr,
                  paths.hostCacheDirectory("control-"), create);
}

Location locateIn(const char* runtime, const std::string& fallbackParent, bool create) {
  std::string dir;
  // The runtime directory is used only when it is absolute and passes the privacy check; otherwise
  // the fallback below is used.
  if (runtime && runtime[0] == '/' && !privateDirectoryProblem(runtime)) {
    dir = runtime;
  } else {
    if (fallbackParent.empty())
      return {std::nullopt, "no private runtime directory and the home directory is unknown"};
    // With euid 1000 this is "<fallbackParent>/lumivane-1000", so users sharing a parent never
    // share a directory.
    dir = fallbackParent + "/lumivane-" + std::to_string(::geteuid());
    if (create) {
      std::error_code ec;
      // create_directories returns true only when it made something, so an existing parent keeps
      // its mode.
      if (std::filesystem::create_directories(fallbackParent, ec))
        ::chmod(fallbackParent.c_str(), 0700);
    }
    // EEXIST is accepted because the check below judges an existing directory by its owner and
    // mode.
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return {std::nullopt, "cannot create " + dir + ": " + std::strerror(errno)};
    if (auto problem = privateDirectoryProblem(dir))
      return {std::nullopt, "refusing " + dir + " for the control socket: " + *problem};
  }
  std::string path = dir + "/" + kSocketName;
  // sun_path must also hold the terminating NUL, so a path of exactly its size (108 bytes on
  // Linux) is already too long.
  if (path.size() >= sizeof(sockaddr_un::sun_path))
    return {std::nullopt, "the control socket path is too long: " + path};
  return {path, {}};
}

Exchange ask(const std::string& path, const std::string& requestLine, int timeoutMs) {
  // One deadline covers both sending and reading, so timeoutMs bounds the whole exchange.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return failed("socket path too long: " + path);
  // Copies the terminating NUL too; the size check above leaves room for it.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return failed(std::string("socket: ") + std::strerror(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // No socket, or one a copy that is gone left behind.
    if (errno == ENOENT || errno == ECONNREFUSED) return {Exchange::Outcome::notRunning, {}, {}};
    return failed("cannot connect to " + path + ": " + std::strerror(errno));
  }
  // The listener's user is checked before anything is sent, so a request, which may carry a
  // passphrase, never reaches a socket owned by another user.
  ucred peer{};
  socklen_t peerLength = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 ||
      peer.uid != ::geteuid())
    return failed(path + " belongs to another user; not sending anything to it");

  const std::string request = requestLine + "\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!waitFor(fd.get(), POLLOUT, deadline)) return failed("the running copy does not listen");
    // MSG_NOSIGNAL turns a listener that has closed into an EPIPE error instead of a SIGPIPE that
    // would end this process.
    ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(std::string("cannot send the request: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buffer[4096];
  for (;;) {
    if (!waitFor(fd.get(), POLLIN, deadline))
      return failed("no answer from the running copy within " + std::to_string(timeoutMs / 1000) +
                    " s");
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(std::string("cannot read the answer: ") + std::strerror(errno));
    // The reply ends only when the listener closes its side; a listener that keeps the connection
    // open runs into the deadline.
    if (n == 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
    // Checked after appending, so the reply can reach kMaxReplyBytes plus one buffer before it is
    // refused.
    if (reply.size() > kMaxReplyBytes) return failed("the answer is too long");
  }
  return {Exchange::Outcome::answered, std::move(reply), {}};
}

static std::optional<std::string> readPassphrase(std::ostream& err) {
  std::string secret;
  // Only a terminal gets a prompt and has its echo turned off; piped input is read as it comes.
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal) {
    err << "Passphrase: " << std::flush;
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // ECHONL still echoes the newline, so later output starts on a fresh line while the typed
      // characters stay hidden.
      quiet.c_lflag |= ECHONL;
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  char c;
  bool any = false;
  // One byte at a time, so nothing after the first line is taken from standard input.
  while (::read(STDIN_FILENO, &c, 1) == 1) {
    any = true;
    if (c == '\n') break;
    secret += c;
    // A longer line is cut after 4097 bytes; run then checks the encoded request against the
    // protocol's limit.
    if (secret.size() > 4096) break;
  }
  // Restores the saved settings, echo included, once reading ends.
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // A line ending in "\r\n" loses its carriage return.
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  // End of input before any byte gives none; an empty line gives an empty string, which run
  // refuses the same way.
  if (!any) return std::nullopt;
  return secret;
}

int run(const std::vector<std::string>& words, const Location& where, std::ostream& out,
        std::ostream& err, int timeoutMs) {
  auto request = ControlProtocol::fromArguments(words);
  if (!request) {
    err << ControlProtocol::usage();
    return exitUsage;
  }
  if (request->command == ControlProtocol::Command::passphraseSet) {
    // Read here, never taken from the command line, where every user could see it.
    auto secret = readPassphrase(err);
    if (!secret || secret->empty()) {
      err << "lumivane ctl: no passphrase given; nothing changed.\n";
      return exitUsage;
    }
    request->arguments = {*secret};
    // The limit applies to the whole encoded line, so the passphrase is measured as it will
    // actually be sent.
    if (ControlProtocol::requestLine(*request).size() > ControlProtocol::maxRequestBytes) {
      err << "lumivane ctl: the passphrase is too long; nothing changed.\n";
      return exitUsage;
    }
  }
  // Checked only after the request is built, so a wrong command is reported as usage (2) even when
  // no socket location exists.
  if (!where.path) {
    err << "lumivane ctl: " << where.error << "\n";
    return exitRefused;
  }
  Exchange exchange = ask(*where.path, ControlProtocol::requestLine(*request), timeoutMs);
  // No listener gives 3 and any failure gives 1; only an answer goes on to be decoded.
  switch (exchange.outcome) {
    case Exchange::Outcome::notRunning:
      err << "lumivane ctl: Lumivane is not running (nothing listens at " << *where.path << ").\n";
      return exitNotRunning;
    case Exchange::Outcome::failed:
      err << "lumivane ctl: " << exchange.error << "\n";
      return exitRefused;
    case Exchange::Outcome::answered:
      break;
  }
  auto reply = ControlProtocol::decodeReply(exchange.reply);
  if (!reply) {
    err << "lumivane ctl: the running copy gave no readable answer.\n";
    return exitRefused;
  }
  // A refusal goes to err, each line prefixed with "lumivane ctl: ", and exits 1; a success goes
  // to out and exits 0.
  std::ostream& to = reply->ok ? out : err;
  for (const std::string& line : reply->lines)
    to << (reply->ok ? "" : "lumivane ctl: ") << ControlProtocol::printable(line) << "\n";
  return reply->ok ? 0 : exitRefused;
}

}  // namespace lumivane::linux_platform::ControlClient
