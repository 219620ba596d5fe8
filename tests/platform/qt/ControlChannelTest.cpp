/*
 * Tests the local control channel end to end: a qt::ControlServer listening on a Unix socket in a
 * temporary folder passes requests to FakeHandler, while ControlClient runs ctl commands on
 * another thread so the test thread keeps the Qt event loop turning and the server can answer. The
 * fixture starts listening in SetUp; tests compare the client's exit code and output, the
 * handler's recorded calls and the server's log. Further tests cover usage errors, absent and
 * stale sockets, a second server, malformed and idle connections, connections from another uid
 * (root only, through a forked child) and where the client places its socket.
 */
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>

#include "platform/linux/ControlClient.hpp"
#include "platform/qt/ControlServer.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"

namespace lumivane {
namespace {

namespace P = ControlProtocol;
namespace Client = linux_platform::ControlClient;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The uid and gid a forked child switches to when the test runs as root.
constexpr uid_t kNobody = 65534;
// A device id and a 64-digit hexadecimal fingerprint; the trust tests compare prefixes of this
// fingerprint.
const std::string kId = "0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B";
const std::string kFingerprint = "3f1e9c2d4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Answers from its public fields and records each call as text in calls, in order. trust and
// reject remove the matching pending entry, so later commands in the same test see the shorter
// list.
class FakeHandler final : public ControlHandler {
 public:
  P::Status statusValue;
  std::vector<P::Peer> peerList;
  std::vector<PeerConfirmation> pendingList;
  std::string changedCertificateId;  // approving it pins nothing
  std::size_t pins = 0;
  std::vector<std::string> calls;

  P::Status status() override {
    calls.push_back("status");
    return statusValue;
  }
  std::vector<P::Peer> peers() override {
    calls.push_back("peers");
    return peerList;
  }
  std::vector<PeerConfirmation> pending() override {
    calls.push_back("pending");
    return pendingList;
  }
  // An unknown id gives unknownId; a prefix the fingerprint does not start with gives
  // fingerprintMismatch with the real fingerprint for the client to show. Otherwise the entry is
  // taken, and the answer is notPinned for changedCertificateId and done for any other id.
  P::Outcome trust(const std::string& id, const std::string& prefix) override {
    calls.push_back("trust " + id + " " + prefix);
    auto asked = fingerprintOf(id);
    if (!asked) return {P::Decision::unknownId, {}};
    if (!asked->starts_with(prefix)) return {P::Decision::fingerprintMismatch, *asked};
    take(id);
    return {id == changedCertificateId ? P::Decision::notPinned : P::Decision::done, *asked};
  }
  P::Outcome reject(const std::string& id) override {
    calls.push_back("reject " + id);
    auto asked = fingerprintOf(id);
    // An id no longer pending yields a default Outcome, which the client reports as no such device
    // awaiting trust.
    return take(id) ? P::Outcome{P::Decision::done, *asked} : P::Outcome{};
  }
  // Returns the count and zeroes it, so a second reset would report 0.
  std::size_t resetPins() override {
    calls.push_back("reset-pins");
    return std::exchange(pins, 0);
  }

 private:
  std::optional<std::string> fingerprintOf(const std::string& id) const {
    for (const auto& c : pendingList)
      if (c.id == id) return c.fingerprint;
    return std::nullopt;
  }
  bool take(const std::string& id) {
    auto n = std::erase_if(pendingList, [&](const PeerConfirmation& c) { return c.id == id; });
    return n > 0;
  }
};

struct CtlResult {
  int exit = -1;
  std::string out;
  std::string err;
};

// Runs `fn` on another thread while this one serves the Qt loop, as the client process and
// the running copy would.
template <class Fn>
auto whileServing(Fn fn) {
  // launch::async forces a new thread. The server runs on this thread's Qt loop, so waiting with
  // get alone would leave the client's request unanswered; spinUntil processes events until the
  // future is ready, and get then returns the value or rethrows.
  auto future = std::async(std::launch::async, std::move(fn));
  EXPECT_TRUE(testing::spinUntil([&] { return future.wait_for(0s) == std::future_status::ready; }));
  return future.get();
}

CtlResult ctlAt(const std::string& path, std::vector<std::string> words) {
  return whileServing([path, words] {
    std::ostringstream out, err;
    // The location carries only the path, and the client gives up after 5000 ms.
    int code = Client::run(words, Client::Location{path, {}}, out, err, 5000);
    return CtlResult{code, out.str(), err.str()};
  });
}

int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // address is zero-initialised and strncpy copies at most one byte less than sun_path, so the
  // path stays NUL-terminated; a longer path is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes and reads until the copy closes the connection.
std::string rawExchange(const std::string& path, const std::string& bytes) {
  // Returns a marker string instead of a reply, so a failed connection shows up in the comparison.
  int fd = connectTo(path);
  if (fd < 0) return "(no connection)";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[1024];
  pollfd p{fd, POLLIN, 0};
  // Reads until the server closes the connection, an error, or 5 seconds without data.
  while (::poll(&p, 1, 5000) > 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Waits for a forked child while serving the loop; its exit status, or -1.
int waitServing(pid_t child) {
  int status = 0;
  // The loop keeps turning while waiting, since the server must answer the child. A child that
  // does not finish is killed and reaped so no process is left behind; a child killed by a signal
  // also gives -1.
  bool exited = testing::spinUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!exited) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool becomeNobody() {
  // Supplementary groups and the gid are dropped before the uid, since after setuid the process
  // may no longer change them.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

class ControlChannelTest : public ::testing::Test {
 protected:
  // The Qt application must exist before the server uses the event loop.
  void SetUp() override {
    testing::qtApp();
    ASSERT_TRUE(server->listen(path));
  }

  CtlResult ctl(std::vector<std::string> words) { return ctlAt(path, std::move(words)); }
  bool logged(const std::string& text) const {
    for (const auto& line : log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  testing::TempDir dir;
  // Members are initialised in declaration order: dir before path, and handler and logLine before
  // server, which uses both.
  std::string path = dir.file("lumivane-control");
  FakeHandler handler;
  std::vector<std::string> log;
  qt::ControlServer::Log logLine = [this](const std::string& line) { log.push_back(line); };
  std::unique_ptr<qt::ControlServer> server = std::make_unique<qt::ControlServer>(handler, logLine);
};

TEST_F(ControlChannelTest, AnswersEachCommandFromTheRunningCopy) {
  // changedCertificateId makes trusting OTHER answer notPinned; pins sets the count that
  // reset-pins reports.
  handler.statusValue.sharing = true;
  handler.statusValue.connectionStatus = "Connected";
  handler.statusValue.deviceId = "LOCAL-ID";
  handler.statusValue.fingerprint = "0a1b";
  handler.peerList = {{kId, "studio", P::PeerTrust::awaitingTrust}};
  // The escape byte in the name must come out as U+FFFD, so a peer's name cannot send control
  // sequences to the terminal.
  handler.pendingList = {{kId, "studio\x1b[31m", kFingerprint}, {"OTHER", "attic", kFingerprint}};
  handler.changedCertificateId = "OTHER";
  handler.pins = 2;

  struct Case {
    std::vector<std::string> words;
    int exit;
    std::string out;
    std::string err;
  };
  // The fingerprint as the client prints it: pairs of hexadecimal digits separated by spaces.
  const std::string grouped =
      "3f 1e 9c 2d 4b 5a 69 78 87 96 a5 b4 c3 d2 e1 f0 0f 1e 2d 3c 4b 5a 69 78 87 96 a5 b4 c3 "
      "d2 e1 f0";
  // The cases run in order and share the handler's state: after kId is trusted it is gone, so the
  // reject reports it absent; trusting OTHER removes it too, which leaves the final pending list
  // empty.
  const Case cases[] = {
      {{"status"},
       0,
       "Sharing: on\nStatus: Connected\nDevice: LOCAL-ID\nHost: \nFingerprint: 0a 1b\n"
       "Passphrase: off\nConnections: 0\nAwaiting trust: 0\n",
       ""},
      {{"peers"}, 0, kId + "  studio  awaiting trust\n", ""},
      {{"pending"},
       0,
       kId + "  studio\uFFFD[31m  " + grouped + "\nOTHER  attic  " + grouped + "\n",
       ""},
      {{"trust", "UNKNOWN", "3f1e9c2d"},
       1,
       "",
       "lumivane ctl: No device with id UNKNOWN is awaiting trust.\n"},
      {{"trust", kId, "3f1e9c2e"},
       1,
       "",
       "lumivane ctl: Not trusted: the certificate " + kId + " presents has the fingerprint " +
           grouped +
           ", which does not begin with 3f 1e 9c 2e.\n"
           "lumivane ctl: Compare the fingerprints again (lumivane ctl status on that "
           "computer); a device that is not the one you compared may be using its "
           "id.\n"},
      // As the user copies it from `ctl pending`, in groups.
      {{"trust", kId, "3F", "1E", "9c 2d"},
       0,
       "Trusted " + kId + "; its fingerprint " + grouped + " is pinned.\n",
       ""},
      {{"reject", kId}, 1, "", "lumivane ctl: No device with id " + kId + " is awaiting trust.\n"},
      {{"trust", "OTHER", "3f1e9c2d4b5a"},
       1,
       "",
       "lumivane ctl: Not trusted: the certificate of OTHER changed or went away since it asked; "
       "it will ask again when it reconnects.\n"},
      {{"reset-pins"},
       0,
       "Forgot 2 trusted peer fingerprint(s); every peer will be asked for again.\n",
       ""},
      {{"pending"}, 0, "No devices awaiting trust.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    CtlResult r = ctl(c.words);
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The recorded calls show what the client sent: the grouped, mixed-case prefix "3F 1E 9c 2d"
  // arrives as 3f1e9c2d.
  EXPECT_EQ(handler.calls,
            (std::vector<std::string>{"status", "peers", "pending", "trust UNKNOWN 3f1e9c2d",
                                      "trust " + kId + " 3f1e9c2e", "trust " + kId + " 3f1e9c2d",
                                      "reject " + kId, "trust OTHER 3f1e9c2d4b5a", "reset-pins",
                                      "pending"}));
}

TEST_F(ControlChannelTest, UsageErrorsNeverReachTheCopy) {
  // Missing or extra words, an unknown command, an id containing a space, a seven-digit prefix and
  // a non-hexadecimal digit are all rejected by the client with the usage line.
  for (auto words : std::vector<std::vector<std::string>>{{},
                                                          {"trust"},
                                                          {"status", "extra"},
                                                          {"frobnicate"},
                                                          {"trust", "a b", "3f1e9c2d"},
                                                          {"trust", kId},
                                                          {"trust", kId, "3f1e9c2"},
                                                          {"trust", kId, "3f1e9c2g"},
                                                          {"reject", kId, "3f1e9c2d"}}) {
    CtlResult r = ctl(words);
    EXPECT_EQ(r.exit, Client::exitUsage);
    EXPECT_THAT(r.err, HasSubstr("usage: lumivane ctl status | peers | pending"));
  }
  // No call reached the handler, so every rejection happened before anything was sent.
  EXPECT_TRUE(handler.calls.empty());
}

TEST_F(ControlChannelTest, SaysSoWhenNoCopyIsRunning) {
  // Nothing ever listened there.
  CtlResult r = ctlAt(dir.file("elsewhere"), {"status"});
  // A path where nothing was ever bound is reported as not running, with the path.
  EXPECT_EQ(r.exit, Client::exitNotRunning);
  EXPECT_EQ(r.err, "lumivane ctl: Lumivane is not running (nothing listens at " +
                       dir.file("elsewhere") + ").\n");

  // The copy quit: its socket goes with it.
  server.reset();
  // Destroying the server removes its socket file.
  EXPECT_FALSE(std::filesystem::exists(path));
  r = ctlAt(path, {"pending"});
  EXPECT_EQ(r.exit, Client::exitNotRunning);
  EXPECT_THAT(r.err, HasSubstr("Lumivane is not running"));

  // A copy that was killed leaves its socket file behind, with nobody listening.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // A socket bound and then closed leaves its file behind while connecting to it is refused, as
  // after a copy that was killed.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::listen(stale, 1);
  ::close(stale);
  ASSERT_TRUE(std::filesystem::exists(path));
  r = ctlAt(path, {"status"});
  // A refused connection on an existing file still reads as not running.
  EXPECT_EQ(r.exit, Client::exitNotRunning);

  // The next copy takes the place over.
  server = std::make_unique<qt::ControlServer>(handler, logLine);
  // A new server replaces the stale socket file and answers.
  ASSERT_TRUE(server->listen(path));
  EXPECT_EQ(ctl({"status"}).exit, 0);
}

TEST_F(ControlChannelTest, ASecondCopyLeavesTheAnsweringOneAlone) {
  FakeHandler other;
  qt::ControlServer second(other, logLine);
  // The second server finds a live server answering at the path and does not take it over; status
  // still reaches the first handler only.
  EXPECT_FALSE(second.listen(path));
  EXPECT_TRUE(logged("Control: another copy already answers at " + path + "; not listening."));
  EXPECT_EQ(ctl({"status"}).exit, 0);
  EXPECT_EQ(handler.calls.size(), 1u);
  EXPECT_TRUE(other.calls.empty());
}

TEST_F(ControlChannelTest, RefusesWhatIsNotARequestAndServesOthersMeanwhile) {
  // The first line of a connection is the request; an unknown word gets an ERROR reply naming it.
  EXPECT_EQ(whileServing([this] { return rawExchange(path, "hello\n"); }),
            "ERROR\nUnknown request: hello\n");
  // A carriage return before the newline is tolerated.
  EXPECT_EQ(whileServing([this] { return rawExchange(path, "status\r\n"); }).substr(0, 3), "OK\n");
  // 4096 bytes without a newline exceed the server's request limit.
  EXPECT_EQ(whileServing([this] { return rawExchange(path, std::string(4096, 's')); }),
            "ERROR\nRequest too long.\n");
  // Only the first line of a connection is read.
  EXPECT_EQ(whileServing([this] { return rawExchange(path, "peers\nreset-pins\n"); }),
            "OK\nNo peers connected.\n");

  // A client that connects and says nothing holds up no one.
  int idle = connectTo(path);
  // An open connection that sends nothing must not hold up the next client.
  ASSERT_GE(idle, 0);
  EXPECT_EQ(ctl({"status"}).exit, 0);
  ::close(idle);
  // status, the peers request, then status again: reset-pins on the second line was never served.
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"status", "peers", "status"}));
}

TEST_F(ControlChannelTest, RefusesAnotherUserEvenWhenTheSocketIsOpenToAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Other users may traverse the folder and write to the socket, so the server's own check of the
  // caller's uid is all that refuses them.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child's exit code reports the outcome: 10 if it could not switch user, 11 if it could not
  // connect, 12 on any reply other than a refusal, 0 when refused.
  if (child == 0) {
    if (!becomeNobody()) ::_exit(10);
    int fd = connectTo(path);
    if (fd < 0) ::_exit(11);
    ::send(fd, "status\n", 7, MSG_NOSIGNAL);
    char reply[256] = {};
    std::size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    // Reads at most 255 bytes, keeping a NUL at the end for strncmp.
    while (got < sizeof reply - 1 && ::poll(&p, 1, 5000) > 0) {
      ssize_t n = ::read(fd, reply + got, sizeof reply - 1 - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::_exit(std::strncmp(reply, "ERROR\nRefused", 13) == 0 ? 0 : 12);
  }
  EXPECT_EQ(waitServing(child), 0);
  EXPECT_TRUE(handler.calls.empty());
  // The log names the refused uid and the child's pid.
  EXPECT_TRUE(logged("Control: refused a connection from uid 65534 (pid " + std::to_string(child) +
                     ") — only this user may control Lumivane."));

  // The same user still gets in.
  EXPECT_EQ(ctl({"status"}).exit, 0);
}

TEST(ControlClient, SendsNothingToASocketOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.file("lumivane-control");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // As the other user, the child listens on a socket open to all in a folder open to all; it exits
  // 0 only if nothing arrives within 3 seconds of accepting.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!becomeNobody()) ::_exit(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0)
      ::_exit(11);
    ::chmod(path.c_str(), 0666);
    // The byte on the pipe tells the parent the socket is listening, so the client does not try
    // before it exists.
    char byte = 1;
    [[maybe_unused]] auto n = ::write(ready[1], &byte, 1);
    int client = ::accept(fd, nullptr, nullptr);
    char buffer[64];
    pollfd p{client, POLLIN, 0};
    // Anything the client sends is a failure of its check.
    bool received = ::poll(&p, 1, 3000) > 0 && ::read(client, buffer, sizeof buffer) > 0;
    ::_exit(received ? 12 : 0);
  }
  ::close(ready[1]);
  char byte = 0;
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 10000), 0);
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  // The client must check who owns the socket before sending anything.
  auto exchange = Client::ask(path, "status", 5000);
  EXPECT_EQ(exchange.outcome, Client::Exchange::Outcome::failed);
  EXPECT_EQ(exchange.error, path + " belongs to another user; not sending anything to it");
  EXPECT_EQ(waitServing(child), 0);
}

TEST(ControlClient, PutsTheSocketOnlyInAPrivateDirectoryOfThisUser) {
  testing::TempDir runtime;
  testing::TempDir fallbackParent;
  const std::string fallback = fallbackParent.file("lumivane-" + std::to_string(::geteuid()));

  // A private runtime directory takes the socket directly.
  auto where = Client::locateIn(runtime.path().c_str(), fallbackParent.path(), false);
  EXPECT_EQ(where.path, runtime.file("lumivane-control"));

  // A runtime directory that others may enter, a relative one or none: the private fallback,
  // made only when asked for.
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0755), 0);
  where = Client::locateIn(runtime.path().c_str(), fallbackParent.path(), false);
  // With fallback not allowed, an open runtime directory gives no path and the fallback folder is
  // not created.
  EXPECT_FALSE(where.path);
  EXPECT_FALSE(std::filesystem::exists(fallback));
  for (const char* candidate :
       {runtime.path().c_str(), "relative/dir", static_cast<const char*>(nullptr)}) {
    where = Client::locateIn(candidate, fallbackParent.path(), true);
    // The open runtime directory, a relative one and none all lead to the fallback, named after
    // the effective uid under the given parent, created when fallback is allowed.
    EXPECT_EQ(where.path, fallback + "/lumivane-control") << where.error;
  }
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  // The fallback is created with mode 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Someone else may have made the fallback for us; it is refused unless it is private.
  ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
  where = Client::locateIn(nullptr, fallbackParent.path(), true);
  EXPECT_FALSE(where.path);
  // A fallback folder open to others is refused, even though it is in the expected place.
  EXPECT_EQ(where.error, "refusing " + fallback + " for the control socket: open to other users");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(fallback.c_str(), 0700), 0);
    ASSERT_EQ(::chown(fallback.c_str(), kNobody, kNobody), 0);
    where = Client::locateIn(nullptr, fallbackParent.path(), true);
    EXPECT_EQ(where.error,
              "refusing " + fallback + " for the control socket: owned by another user");
  }

  // A path too long for a socket address.
  testing::TempDir deep;
  // The temporary path plus 100 characters and the socket name exceed sun_path, which holds 108
  // bytes on Linux.
  std::string longDir = deep.path() + "/" + std::string(100, 'd');
  ASSERT_EQ(::mkdir(longDir.c_str(), 0700), 0);
  where = Client::locateIn(longDir.c_str(), fallbackParent.path(), false);
  EXPECT_FALSE(where.path);
  // Rather than a cut path, the client reports an error saying the path is too long.
  EXPECT_THAT(where.error, HasSubstr("too long"));
}

}  // namespace
}  // namespace lumivane
