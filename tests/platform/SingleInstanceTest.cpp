/*
 * Tests single-instance takeover at three levels. The takeover routine runs through injected
 * operations against a fake process table on a virtual clock. The instance registry runs against a
 * real folder under a temporary home. Whole launched copies run against each other. Each level
 * checks which copies are asked to quit, when force is used and what is logged.
 */
#include "platform/linux/SingleInstance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/TemporaryHome.hpp"

namespace lumivane::linux_platform {
namespace {

using test::TemporaryHome;

// Processes on a virtual clock: each one exits a while after a polite request, or only when
// forced, or never.
class FakeSystem {
 public:
  // exitsAfterTerminate is how long after a polite request the process exits, or empty when it
  // ignores the request; exitsWhenForced says whether a forced termination ends it at once.
  struct Behaviour {
    std::optional<double> exitsAfterTerminate;
    bool exitsWhenForced = true;
  };

  std::map<pid_t, Behaviour> processes;
  // A pid missing from exitAt is still running; a present one runs until that virtual time.
  std::map<pid_t, double> exitAt;
  std::vector<std::string> log;
  std::vector<std::pair<pid_t, double>> forced;
  double now = 100;
  int sleeps = 0;

  TakeoverOps ops() {
    TakeoverOps ops;
    ops.now = [this] { return now; };
    // Sleeping only advances the virtual clock and counts the call, so waits cost no real time.
    ops.sleep = [this](double seconds) {
      now += seconds;
      ++sleeps;
    };
    ops.isRunning = [this](pid_t pid) { return !exitAt.count(pid) || exitAt[pid] > now; };
    ops.terminate = [this](pid_t pid) {
      // An unknown pid gets a default behaviour, whose empty delay means the request is ignored.
      if (auto after = processes[pid].exitsAfterTerminate) exitAt[pid] = now + *after;
    };
    ops.forceTerminate = [this](pid_t pid) {
      forced.emplace_back(pid, now);
      // Each forced attempt is recorded even when the process survives it, and a process already
      // due to exit keeps its earlier time.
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
  // endsBy is measured from the start at 100; in allLeavePolitely the slower process exits 0.35
  // after its request, so the takeover must return by 0.45.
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
    // Pid 12 has no launch time and pid 34 has one, so the log shows "unknown" for the first and a
    // UTC time for the second.
    takeOver({{12, std::nullopt}, {34, launched}}, system.ops());

    std::vector<std::string> expected = {terminating(12, "unknown"),
                                         terminating(34, "2026-01-01 00:00:00 +0000")};
    expected.insert(expected.end(), c.extraLog.begin(), c.extraLog.end());
    EXPECT_EQ(system.log, expected);
    std::vector<pid_t> forcedPids;
    for (const auto& [pid, at] : system.forced) {
      forcedPids.push_back(pid);
      // Force must come between 2.0 and 2.1 virtual seconds after the start; the tolerance absorbs
      // rounding in the summed sleep intervals.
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

// Entries are files named by pid; the registry must drop one whose pid is not running and must not
// count a live unrelated process as a copy, even though its entry exists.
TEST_F(TemporaryHome, RegistryIgnoresAndRemovesEntriesNobodyHolds) {
  const std::string dir = home_ + "/run/lumivane";
  std::filesystem::create_directories(dir);
  // A copy that crashed, and a live process of ours that merely has the same id.
  std::ofstream(dir + "/999999") << "1.0\n";
  test::ChildProcess bystander({"/bin/sleep", "30"}, {});
  std::ofstream(dir + "/" + std::to_string(bystander.pid())) << "1.0\n";

  InstanceRegistry registry(dir);
  std::string error;
  // Registering with 2.0, later than both entries' 1.0, finds no older copy, reports no error and
  // writes this process's own entry.
  EXPECT_TRUE(registry.registerAndListOlder(2.0, error).empty());
  EXPECT_EQ(error, "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/999999"));
  EXPECT_FALSE(registry.isRunning(bystander.pid()));
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + std::to_string(::getpid())));
  // The registry folder must be readable, writable and searchable by its owner only.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Each new copy ends the older one, which must exit normally rather than by a signal.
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
  // A zero-second wait: the third copy must still be running after its own takeover.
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
  // The forced kill ends the stopped copy, so the give-up message must not appear.
  EXPECT_EQ(log.find("did not exit"), std::string::npos) << log;
}

}  // namespace
}  // namespace lumivane::linux_platform
