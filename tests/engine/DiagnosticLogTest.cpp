#include <gtest/gtest.h>

#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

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

TEST_F(DiagnosticLogTest, LogFileGetsTheSameOwnAndRelayedLinesInOrder) {
  testPeer(engine()).openLogFile();
  const std::string name = "studio-box-lumivane-2026-03-04.log";
  EXPECT_EQ(engine().view().lifecycle.currentLogPath(), "/home/sim/" + name);
  EXPECT_TRUE(machine.logFiles.isOpen(name));
  EXPECT_EQ(printed().back(), "DEBUG: Log file: /home/sim/" + name);

  engine().debugLog("first");
  testPeer(engine()).handleRemoteLog("P", "2025-12-31 23:59:58.001 from afar");
  loop.advance(1.5);
  engine().debugLog("second");
  const std::vector<std::string> expected{
      "2026-03-04 05:06:07.089 [LOCAL:studio box] first",
      "2025-12-31 23:59:58.001 [REMOTE:P] from afar",
      "2026-03-04 05:06:08.589 [LOCAL:studio box] second",
  };
  // Stamped once: the file holds exactly what standard output showed.
  const auto shown = printed();
  EXPECT_EQ(std::vector<std::string>(shown.end() - 3, shown.end()), expected);
  loop.advance(3);
  testPeer(engine()).closeLogFile();
  EXPECT_EQ(engine().view().lifecycle.currentLogPath(), std::nullopt);
  EXPECT_EQ(testPeer(engine()).debugLogger(), nullptr);
  EXPECT_FALSE(machine.logFiles.isOpen(name));
  engine().debugLog("after close");
  EXPECT_EQ(machine.logFiles.lines(name), expected);

  // Reopening the same day appends.
  testPeer(engine()).openLogFile();
  engine().debugLog("again");
  testPeer(engine()).closeLogFile();
  EXPECT_EQ(machine.logFiles.lines(name).size(), 4u);
}

TEST_F(DiagnosticLogTest, UnopenableFileKeepsThePathAndStillPrints) {
  const std::string name = "studio-box-lumivane-2026-03-04.log";
  machine.logFiles.unopenable.insert(name);
  testPeer(engine()).openLogFile();
  EXPECT_EQ(engine().view().lifecycle.currentLogPath(), "/home/sim/" + name);
  engine().debugLog("still printed");
  EXPECT_EQ(printed().back(), "2026-03-04 05:06:07.089 [LOCAL:studio box] still printed");
  EXPECT_TRUE(machine.logFiles.lines(name).empty());
  testPeer(engine()).closeLogFile();
}

}  // namespace
}  // namespace lumivane
