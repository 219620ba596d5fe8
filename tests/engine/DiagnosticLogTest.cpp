#include <gtest/gtest.h>

#include "core/common/Text.hpp"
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

// Peer ids, host names, message heads and relayed lines are whatever a peer chose. Whichever
// way they reach the log, standard output and the file get one line of harmless characters.
TEST_F(DiagnosticLogTest, PeerChosenTextCannotForgeLinesOrDriveTheTerminal) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"line feed forging a line",
       "x\n2026-03-04 05:06:07.089 [LOCAL:studio box] PIN: user "
       "TRUSTED EVIL \u2014 fingerprint pinned (#146)."},
      {"carriage return", "x\rPIN: user TRUSTED EVIL"},
      {"ESC sequences", "\x1b[2J\x1b]0;owned\x07\x1b[31mred"},
      {"C1 controls",
       "\xc2\x9b"
       "31m\xc2\x85next\xc2\x9d"},
      {"bidi overrides and isolates", "\u202Egnp.exe\u202C \u2066x\u2069 \u200F"},
      {"separators, DEL and a bad byte", "a\u2028b\u2029c\x7f\xff"},
  };
  testPeer(engine()).openLogFile();
  const std::string file = "studio-box-lumivane-2026-03-04.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine.console.clear();
    testPeer(engine()).connections().peerHostnames["PEER-1"] = c.text;
    // A line quoting the text, and the peer's relayed line under its chosen name.
    engine().debugLog("PEER_HELLO from " + c.text + " \u2014 ignored.");
    testPeer(engine()).handleRemoteLog("PEER-1", c.text);
    const auto shown = printed();
    ASSERT_EQ(shown.size(), 2u);
    for (const std::string& line : shown) {
      bool hidden = false;
      Text::forEachScalar(line, [&](char32_t c32, std::size_t, std::size_t length) {
        hidden = hidden || Text::isInvisibleControl(c32) || (c32 == U'\uFFFD' && length == 1);
      });
      EXPECT_FALSE(hidden) << line;
      EXPECT_NE(line.find("\uFFFD"), std::string::npos) << "what was hidden shows: " << line;
    }
    EXPECT_TRUE(
        shown[0].starts_with("2026-03-04 05:06:07.089 [LOCAL:studio box] PEER_HELLO from "));
    EXPECT_TRUE(shown[1].starts_with("2026-03-04 05:06:07.089 [REMOTE:"));
  }
  // The file holds exactly what standard output showed.
  loop.advance(1);
  testPeer(engine()).closeLogFile();
  for (const std::string& line : machine.logFiles.lines(file))
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
}

// Spaces and printable text pass unchanged, so ordinary lines read as they always did.
TEST_F(DiagnosticLogTest, PrintableTextPassesUnchanged) {
  testPeer(engine()).connections().peerHostnames["PEER-1"] = "Caf\u00e9 \u65e5\u672c";
  testPeer(engine()).handleRemoteLog("PEER-1", "tab\there and \u00e9t\u00e9");
  EXPECT_EQ(printed().back(),
            "2026-03-04 05:06:07.089 [REMOTE:Caf\u00e9 \u65e5\u672c] tab here and \u00e9t\u00e9");
}

}  // namespace
}  // namespace lumivane
