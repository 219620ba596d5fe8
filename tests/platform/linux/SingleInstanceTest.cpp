#include "platform/linux/SingleInstance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/TemporaryHome.hpp"

namespace lumivane::linux_platform {
namespace {

using test::TemporaryHome;

// Processes on a virtual clock: each one exits a while after a polite request, or only when
// forced, or never.
class FakeSystem {
 public:
  struct Behaviour {
    std::optional<double> exitsAfterTerminate;
    bool exitsWhenForced = true;
  };

  std::map<pid_t, Behaviour> processes;
  std::map<pid_t, double> exitAt;
  std::vector<std::string> log;
  std::vector<std::pair<pid_t, double>> forced;
  double now = 100;
  int sleeps = 0;

  TakeoverOps ops() {
    TakeoverOps ops;
    ops.now = [this] { return now; };
    ops.sleep = [this](double seconds) {
      now += seconds;
      ++sleeps;
    };
    ops.isRunning = [this](pid_t pid) { return !exitAt.count(pid) || exitAt[pid] > now; };
    ops.terminate = [this](pid_t pid) {
      if (auto after = processes[pid].exitsAfterTerminate) exitAt[pid] = now + *after;
    };
    ops.forceTerminate = [this](pid_t pid) {
      forced.emplace_back(pid, now);
      if (processes[pid].exitsWhenForced && (!exitAt.count(pid) || exitAt[pid] > now))
        exitAt[pid] = now;
    };
    ops.log = [this](const std::string& line) { log.push_back(line); };
    return ops;
  }
};

std::string terminating(pid_t pid, const char* launched) {
  return "Lumivane: terminating duplicate instance pid " + std::to_string(pid) + " (launched " +
         launched + ") — single-instance takeover (#88)";
}
std::string forcing(pid_t pid) {
  return "Lumivane: force-terminating unresponsive duplicate pid " + std::to_string(pid) + " (#88)";
}

TEST(Takeover, AsksPolitelyForcesAtTwoSecondsAndGivesUpAtThree) {
  const double launched = 1767225600.25;  // 2026-01-01 00:00:00 UTC
  struct Case {
    const char* name;
    std::map<pid_t, FakeSystem::Behaviour> behaviour;
    std::vector<std::string> extraLog;  // after the requests
    std::vector<pid_t> forced;
    double endsBy;  // one check interval after the step that ends it
  } cases[] = {
      {"allLeavePolitely", {{12, {0.35, true}}, {34, {0.05, true}}}, {}, {}, 0.45},
      {"oneIgnoresTheRequest",
       {{12, {0.1, true}}, {34, {std::nullopt, true}}},
       {forcing(34)},
       {34},
       2.25},
      {"oneIgnoresEvenForce",
       {{12, {std::nullopt, true}}, {34, {std::nullopt, false}}},
       {forcing(12), forcing(34),
        "Lumivane: duplicate instance(s) 34 did not exit — listener bind may fail (#88)"},
       {12, 34},
       3.15},
      {"noneLeave",
       {{12, {std::nullopt, false}}, {34, {std::nullopt, false}}},
       {forcing(12), forcing(34),
        "Lumivane: duplicate instance(s) 12,34 did not exit — listener bind may fail (#88)"},
       {12, 34},
       3.15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.processes = c.behaviour;
    takeOver({{12, std::nullopt}, {34, launched}}, system.ops());

    std::vector<std::string> expected = {terminating(12, "unknown"),
                                         terminating(34, "2026-01-01 00:00:00 +0000")};
    expected.insert(expected.end(), c.extraLog.begin(), c.extraLog.end());
    EXPECT_EQ(system.log, expected);
    std::vector<pid_t> forcedPids;
    for (const auto& [pid, at] : system.forced) {
      forcedPids.push_back(pid);
      EXPECT_GE(at - 100, 2.0 - 1e-9) << "forced too early";
      EXPECT_LT(at - 100, 2.1 + 1e-9);
    }
    EXPECT_EQ(forcedPids, c.forced);
    EXPECT_LE(system.now - 100, c.endsBy + 1e-9);
  }
}

TEST(Takeover, NothingToTakeOverReturnsAtOnce) {
  FakeSystem system;
  takeOver({}, system.ops());
  EXPECT_EQ(system.sleeps, 0);
  EXPECT_TRUE(system.log.empty());
}

TEST_F(TemporaryHome, RegistryIgnoresAndRemovesEntriesNobodyHolds) {
  const std::string dir = home_ + "/run/lumivane";
  std::filesystem::create_directories(dir);
  // A copy that crashed, and a live process of ours that merely has the same id.
  std::ofstream(dir + "/999999") << "1.0\n";
  test::ChildProcess bystander({"/bin/sleep", "30"}, {});
  std::ofstream(dir + "/" + std::to_string(bystander.pid())) << "1.0\n";

  InstanceRegistry registry(dir);
  std::string error;
  EXPECT_TRUE(registry.registerAndListOlder(2.0, error).empty());
  EXPECT_EQ(error, "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/999999"));
  EXPECT_FALSE(registry.isRunning(bystander.pid()));
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + std::to_string(::getpid())));
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Another copy in a child process: it enters the registry with the given launch time and then
// lists it again whenever asked, as a copy that entered after the test process would.
class OtherCopy {
 public:
  OtherCopy(const std::string& dir, double launchTime) {
    if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) runChild(dir, launchTime);
    // Only the child keeps these ends, so that closing ours ends its input.
    ::close(std::exchange(toChild_[0], -1));
    ::close(std::exchange(fromChild_[1], -1));
    char ready = 0;
    if (pid_ < 0 || ::read(fromChild_[0], &ready, 1) != 1) pid_ = -1;
  }
  ~OtherCopy() {
    for (int fd : {toChild_[1], toChild_[0], fromChild_[1], fromChild_[0]})
      if (fd >= 0) ::close(fd);  // end of input lets the child exit
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool countsUsAsOlder() {
    char byte = 'L';
    if (::write(toChild_[1], &byte, 1) != 1 || ::read(fromChild_[0], &byte, 1) != 1) return false;
    return byte == 'Y';
  }

 private:
  [[noreturn]] void runChild(const std::string& dir, double launchTime) {
    const pid_t parent = ::getppid();
    ::close(toChild_[1]);
    ::close(fromChild_[0]);
    std::string error;
    InstanceRegistry entering(dir, 0);
    entering.registerAndListOlder(launchTime, error);
    char byte = 'R';
    if (::write(fromChild_[1], &byte, 1) != 1) ::_exit(2);
    while (::read(toChild_[0], &byte, 1) == 1) {
      InstanceRegistry listing(dir, 0);
      const auto older = listing.registerAndListOlder(launchTime, error);
      byte = std::any_of(older.begin(), older.end(),
                         [&](const RunningInstance& i) { return i.pid == parent; })
                 ? 'Y'
                 : 'N';
      if (::write(fromChild_[1], &byte, 1) != 1) break;
    }
    ::_exit(0);  // no destructors: the parent's objects are not the child's to clean up
  }

  int toChild_[2] = {-1, -1};
  int fromChild_[2] = {-1, -1};
  pid_t pid_ = -1;
};

bool lists(const std::vector<RunningInstance>& older, pid_t pid) {
  return std::any_of(older.begin(), older.end(),
                     [&](const RunningInstance& i) { return i.pid == pid; });
}

// When the registry's lock cannot be had (a copy froze while holding it), two copies entering
// at the same time each see the other's entry. Both must still agree which of them is older,
// or each ends the other.
TEST_F(TemporaryHome, WithoutTheRegistryLockExactlyOneOfTwoCopiesCountsTheOtherAsOlder) {
  const std::string dir = home_ + "/run/lumivane";
  std::filesystem::create_directories(dir);
  const int heldLock = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(heldLock, LOCK_EX), 0);

  const double ownLaunch = 1767225600.5;
  struct Case {
    const char* name;
    double otherLaunch;
  } cases[] = {{"otherEarlier", ownLaunch - 0.25},
               {"otherLater", ownLaunch + 0.25},
               {"sameMoment", ownLaunch}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OtherCopy other(dir, c.otherLaunch);
    ASSERT_GT(other.pid(), 0);
    InstanceRegistry registry(dir, 0);
    std::string error;
    const auto older = registry.registerAndListOlder(ownLaunch, error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(registry.enteredWithoutLock());

    const bool weAreNewer =
        c.otherLaunch != ownLaunch ? c.otherLaunch < ownLaunch : other.pid() < ::getpid();
    EXPECT_EQ(lists(older, other.pid()), weAreNewer);
    EXPECT_EQ(lists(registry.newerSeen(), other.pid()), !weAreNewer) << "the older one goes";
    EXPECT_EQ(other.countsUsAsOlder(), !weAreNewer);
  }
  ::close(heldLock);
}

// Under the lock, entering decides: a copy that entered first is older even when its clock
// said later.
TEST_F(TemporaryHome, WithTheRegistryLockEveryCopyEnteredBeforeIsOlder) {
  const std::string dir = home_ + "/run/lumivane";
  OtherCopy other(dir, 5000.0);
  ASSERT_GT(other.pid(), 0);
  InstanceRegistry registry(dir);
  std::string error;
  const auto older = registry.registerAndListOlder(1000.0, error);
  EXPECT_FALSE(registry.enteredWithoutLock());
  EXPECT_TRUE(lists(older, other.pid()));
}

// Without the registry lock, a copy may see a newer one that did not see it and so will not
// end it: the older copy then goes by itself, and the newer one is left alone.
TEST_F(TemporaryHome, WithoutTheRegistryLockACopyThatSeesANewerOneQuits) {
  const std::string dir = home_ + "/run/lumivane";
  std::filesystem::create_directories(dir);
  const int heldLock = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(heldLock, LOCK_EX), 0);
  const double inAMinute =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
      60;
  OtherCopy newer(dir, inAMinute);
  ASSERT_GT(newer.pid(), 0);

  auto copy = launch();
  const auto status = copy->waitForExit(20);
  ASSERT_TRUE(status) << copy->output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << copy->output();
  EXPECT_NE(copy->output().find("Lumivane: single-instance registry busy"), std::string::npos)
      << copy->output();
  EXPECT_NE(copy->output().find("Lumivane: newer copy pid " + std::to_string(newer.pid()) +
                                " started at the same time — this copy quits (#88)"),
            std::string::npos)
      << copy->output();
  EXPECT_EQ(::waitpid(newer.pid(), nullptr, WNOHANG), 0) << "the newer copy was ended";
  ::close(heldLock);
}

TEST_F(TemporaryHome, TheNewestCopyWins) {
  auto first = launch();
  ASSERT_TRUE(ready(*first)) << first->output();

  auto second = launch();
  ASSERT_TRUE(ready(*second)) << second->output();
  auto status = first->waitForExit(10);
  ASSERT_TRUE(status) << "the older copy is still running";
  EXPECT_TRUE(WIFEXITED(*status)) << "the older copy should have quit by itself";
  EXPECT_NE(second->output().find("Lumivane: terminating duplicate instance pid " +
                                  std::to_string(first->pid()) + " (launched "),
            std::string::npos)
      << second->output();

  // And again the other way round: the copy that just won is now the older one.
  auto third = launch();
  ASSERT_TRUE(ready(*third)) << third->output();
  ASSERT_TRUE(second->waitForExit(10));
  EXPECT_FALSE(third->waitForExit(0)) << third->output();

  third->signal(SIGTERM);
  ASSERT_TRUE(third->waitForExit(10));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/run/lumivane/" + std::to_string(third->pid())))
      << "a copy that quits withdraws its entry";
}

TEST_F(TemporaryHome, AnOlderCopyThatDoesNotRespondIsForced) {
  auto frozen = launch();
  ASSERT_TRUE(ready(*frozen)) << frozen->output();
  // Stopped, it cannot act on the polite request; only the forced termination ends it.
  frozen->signal(SIGSTOP);

  auto newer = launch();
  auto status = frozen->waitForExit(15);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGKILL);
  ASSERT_TRUE(ready(*newer)) << newer->output();
  const std::string& log = newer->output();
  EXPECT_NE(log.find("Lumivane: force-terminating unresponsive duplicate pid " +
                     std::to_string(frozen->pid()) + " (#88)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("did not exit"), std::string::npos) << log;
}

}  // namespace
}  // namespace lumivane::linux_platform
