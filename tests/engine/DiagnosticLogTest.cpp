#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"
#include "support/TempDir.hpp"

namespace lumivane {
namespace {

using sim::SimEventLoop;
using sim::SimMachine;

// 2026-03-04 05:06:07.089 UTC; the tests run in UTC.
constexpr double kStart = 1772600767.089;

class DiagnosticLogTest : public ::testing::Test {
 protected:
  DiagnosticLogTest() {
    machine.system.host = "studio box";
    machine.build();
  }
  ShareManager& engine() { return *machine.engine; }
  std::vector<std::string> printed() { return machine.console.lines(); }

  SimEventLoop loop{kStart};
  SimMachine machine{loop};
};

TEST_F(DiagnosticLogTest, OwnLinesCarryStampAndHost) {
  engine().debugLog("Stopping services...");
  EXPECT_EQ(printed().back(), "2026-03-04 05:06:07.089 [LOCAL:studio box] Stopping services...");
}

TEST_F(DiagnosticLogTest, RelayedLinesKeepAValidSenderStampOrTakeOurs) {
  testPeer(engine()).connections().peerHostnames["PEER-1"] = "laptop";
  struct Case {
    std::string key;
    std::string payload;
    std::string line;
  } cases[] = {
      // 25 characters or more beginning with a real stamp keep the sender's stamp.
      {"PEER-1", "2025-12-31 23:59:58.001 hello", "2025-12-31 23:59:58.001 [REMOTE:laptop] hello"},
      {"PEER-1", "2025-12-31 23:59:58.001 x", "2025-12-31 23:59:58.001 [REMOTE:laptop] x"},
      // Exactly 24 characters: too short to hold a stamp and a text.
      {"PEER-1", "2025-12-31 23:59:58.001 ",
       "2026-03-04 05:06:07.089 [REMOTE:laptop] 2025-12-31 23:59:58.001 "},
      // A stamp that is no real instant is not trusted.
      {"PEER-1", "2025-13-31 23:59:58.001 forged",
       "2026-03-04 05:06:07.089 [REMOTE:laptop] 2025-13-31 23:59:58.001 forged"},
      // Unknown peers are named by their connection key.
      {"incoming-1a2b", "hi", "2026-03-04 05:06:07.089 [REMOTE:incoming-1a2b] hi"},
      // A line feed cannot start a line of its own.
      {"PEER-1", "2025-12-31 23:59:58.001 a\nb\tc",
       "2025-12-31 23:59:58.001 [REMOTE:laptop] a b c"},
  };
  for (const auto& c : cases) {
    testPeer(engine()).handleRemoteLog(c.key, c.payload);
    EXPECT_EQ(printed().back(), c.line) << c.payload;
  }
}

TEST_F(DiagnosticLogTest, LongRelayedLinesAreCut) {
  testPeer(engine()).handleRemoteLog("P", std::string(600, 'x'));
  EXPECT_EQ(printed().back(), "2026-03-04 05:06:07.089 [REMOTE:P] " + std::string(512, 'x') +
                                  " \xE2\x80\xA6[truncated 88 chars]");
}

TEST_F(DiagnosticLogTest, LogFileGetsOwnAndRelayedLinesInOrder) {
  testing::TempDir dir;
  testing::ScopedWorkingDirectory cwd(dir.path());

  testPeer(engine()).openLogFile();
  const std::string name = "studio-box-lumivane-2026-03-04.log";
  EXPECT_EQ(engine().view().lifecycle.currentLogPath(), name);
  EXPECT_EQ(printed().back(), "DEBUG: Log file: " + dir.file(name));

  engine().debugLog("first");
  testPeer(engine()).handleRemoteLog("P", "2025-12-31 23:59:58.001 from afar");
  // File lines are stamped when the logger's thread writes them.
  testPeer(engine()).debugLogger()->flush();
  loop.advance(1.5);
  engine().debugLog("second");
  testPeer(engine()).closeLogFile();
  EXPECT_EQ(engine().view().lifecycle.currentLogPath(), std::nullopt);
  EXPECT_EQ(testPeer(engine()).debugLogger(), nullptr);
  engine().debugLog("after close");

  EXPECT_EQ(testing::readLines(dir.file(name)),
            (std::vector<std::string>{
                "2026-03-04 05:06:07.089 [LOCAL:studio box] first",
                "2025-12-31 23:59:58.001 [REMOTE:P] from afar",
                "2026-03-04 05:06:08.589 [LOCAL:studio box] second",
            }));

  // Reopening the same day appends.
  testPeer(engine()).openLogFile();
  engine().debugLog("again");
  testPeer(engine()).closeLogFile();
  EXPECT_EQ(testing::readLines(dir.file(name)).size(), 4u);
}

TEST_F(DiagnosticLogTest, UnopenableFileKeepsThePathAndStillPrints) {
  testing::TempDir dir;
  testing::ScopedWorkingDirectory cwd(dir.path());
  std::filesystem::create_directory(dir.file("studio-box-lumivane-2026-03-04.log"));
  testPeer(engine()).openLogFile();
  EXPECT_TRUE(engine().view().lifecycle.currentLogPath().has_value());
  EXPECT_FALSE(testPeer(engine()).debugLogger()->hasFile());
  engine().debugLog("still printed");
  EXPECT_EQ(printed().back(), "2026-03-04 05:06:07.089 [LOCAL:studio box] still printed");
  testPeer(engine()).closeLogFile();
}

TEST(DebugLogger, KeepsCallOrderWhateverThreadWritesTheFile) {
  testing::TempDir dir;
  std::vector<std::string> printedLines;
  DebugLogger logger([] { return kStart; },
                     [&](const std::string& l) { printedLines.push_back(l); });
  logger.open(dir.file("order.log"));
  constexpr int kLines = 5000;
  for (int i = 0; i < kLines; ++i) {
    if (i % 2)
      logger.write("[T]", std::to_string(i));
    else
      logger.writeRaw(std::to_string(i));
  }
  logger.close();
  logger.flush();
  auto lines = testing::readLines(dir.file("order.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) {
    const std::string expected =
        i % 2 ? "2026-03-04 05:06:07.089 [T] " + std::to_string(i) : std::to_string(i);
    ASSERT_EQ(lines[static_cast<std::size_t>(i)], expected);
  }
}

TEST(DebugLogger, WritesFromSeveralThreadsAreNeverTorn) {
  testing::TempDir dir;
  DebugLogger logger([] { return kStart; }, [](const std::string&) {});
  logger.open(dir.file("threads.log"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        logger.writeRaw("t" + std::to_string(t) + "-" + std::to_string(i));
    });
  for (auto& th : threads)
    th.join();
  logger.flush();
  auto lines = testing::readLines(dir.file("threads.log"));
  ASSERT_EQ(lines.size(), 2000u);
  // Each thread's own lines stay in its order.
  std::map<char, int> next;
  for (const auto& l : lines) {
    ASSERT_EQ(l[0], 't');
    EXPECT_EQ(std::stoi(l.substr(3)), next[l[1]]++) << l;
  }
}

}  // namespace
}  // namespace lumivane
