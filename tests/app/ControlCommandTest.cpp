/*
 * Runs the program's `ctl` client as a separate process against a copy started with --start in a
 * temporary home, then checks each answer's exit status and lines. sharingCopy returns a copy only
 * after it has printed the line naming its control socket and its interfaces line. ctl then starts
 * a client and returns its output and exit code. The exit codes seen here are 0 for success, 1 for
 * a refused request, 2 for a usage error and 3 when no copy answers. Tests that launch a copy end
 * it with SIGTERM and wait for it to exit.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>

#include "support/TemporaryHome.hpp"

namespace lumivane::test {
namespace {

// `lumivane ctl` against a real running copy, both in a home of their own.
class ControlCommandTest : public TemporaryHome {
 protected:
  // exitStatus stays -1 unless the client exited normally within the wait, so a hung or signalled
  // client fails any expectation of 0 to 3.
  struct Answer {
    int exitStatus = -1;
    std::string output;
  };

  Answer ctl(std::vector<std::string> words) {
    // The executable and the "ctl" word are put first, so {"status"} runs as LUMIVANE_EXECUTABLE
    // ctl status.
    words.insert(words.begin(), {LUMIVANE_EXECUTABLE, "ctl"});
    ChildProcess client(words, environment());
    // EXPECT rather than ASSERT, because this helper returns a value; a client that failed to
    // start leaves exitStatus at -1.
    EXPECT_TRUE(client.started());
    // The status is empty if the client has not exited within 20 seconds.
    auto status = client.waitForExit(20);
    Answer answer;
    answer.output = client.output();
    // WEXITSTATUS means something only after WIFEXITED, so a client killed by a signal keeps -1.
    if (status && WIFEXITED(*status)) answer.exitStatus = WEXITSTATUS(*status);
    return answer;
  }

  // A copy that shares and answers on its control socket.
  std::unique_ptr<ChildProcess> sharingCopy() {
    auto copy = launch({"--start"});
    // Each wait fails the test after 20 seconds and prints what the copy wrote so far, so a copy
    // that never opens its socket is visible in the failure.
    EXPECT_TRUE(copy->waitForOutput("Control: listening at " + home_ + "/run/lumivane-control", 20))
        << copy->output();
    EXPECT_TRUE(copy->waitForOutput("Interfaces: ", 20)) << copy->output();
    return copy;
  }
};

// A fresh copy has no peers and nothing pending, so trusting or rejecting any id is refused with
// exit 1 while the copy keeps answering.
TEST_F(ControlCommandTest, AnswersFromTheRunningCopy) {
  auto copy = sharingCopy();
  struct Case {
    std::vector<std::string> words;
    int exitStatus;
    std::vector<std::string> lines;
  } cases[] = {
      {{"status"}, 0, {"Sharing: on", "Passphrase: off", "Connections: 0", "Awaiting trust: 0"}},
      {{"pending"}, 0, {"No devices awaiting trust."}},
      {{"peers"}, 0, {"No peers connected."}},
      {{"trust", "0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B"},
       1,
       {"lumivane ctl: No device with id 0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B is awaiting "
        "trust."}},
      {{"reject", "PEER-X"}, 1, {"lumivane ctl: No device with id PEER-X is awaiting trust."}},
  };
  for (const auto& c : cases) {
    // Labels any failure with the subcommand, such as "trust".
    SCOPED_TRACE(c.words.front());
    auto answer = ctl(c.words);
    EXPECT_EQ(answer.exitStatus, c.exitStatus) << answer.output;
    // The trailing newline makes each line match whole: "Connections: 0\n" does not match inside
    // "Connections: 01\n".
    for (const auto& line : c.lines)
      EXPECT_NE(answer.output.find(line + "\n"), std::string::npos) << line << "\n"
                                                                    << answer.output;
  }
  // The running copy is still there and still answers.
  EXPECT_EQ(ctl({"status"}).exitStatus, 0);
  // waitForExit has a value only if the copy ended within 20 seconds.
  copy->signal(SIGTERM);
  EXPECT_TRUE(copy->waitForExit(20).has_value());
}

// No copy is launched in this home, so the client finds nothing answering and exits with 3.
TEST_F(ControlCommandTest, SaysSoWhenNoCopyRuns) {
  auto answer = ctl({"status"});
  EXPECT_EQ(answer.exitStatus, 3) << answer.output;
  EXPECT_NE(answer.output.find("Lumivane is not running"), std::string::npos) << answer.output;
}

// Once the copy has exited, status must again give 3, so nothing may still answer at the control
// socket.
TEST_F(ControlCommandTest, AQuitCopyLeavesNothingThatAnswers) {
  auto copy = sharingCopy();
  copy->signal(SIGTERM);
  ASSERT_TRUE(copy->waitForExit(20).has_value()) << copy->output();
  EXPECT_EQ(ctl({"status"}).exitStatus, 3);
}

// The cases share one copy and run in order, so later ones depend on earlier ones: the second
// "stop" finds sharing already off, and the final status reflects every setting made here.
TEST_F(ControlCommandTest, OffersWhatTheMenuAndTheSettingsWindowDo) {
  auto copy = sharingCopy();
  struct Case {
    std::vector<std::string> words;
    int exitStatus;
    std::string line;  // a line of the answer
  } cases[] = {
      {{"set", "clipboard", "off"}, 0, "Clipboard sharing is off."},
      {{"set", "clipboard", "maybe"}, 2, "usage: lumivane ctl"},
      {{"set", "debug", "on"}, 0, "Debug logging is on."},
      {{"set", "debug"}, 2, "usage: lumivane ctl"},
      {{"set", "hotkey", "ctrl+shift+f12"}, 0, "Recall hotkey: Ctrl+Shift+F12."},
      {{"set", "hotkey", "ctrl+banana"},
       1,
       "lumivane ctl: \"ctrl+banana\" is not a key combination (for example ctrl+opt+k); the "
       "recall hotkey stays Ctrl+Shift+F12."},
      {{"set", "interfaces", "no-such-if0"}, 1, "lumivane ctl: No interface named no-such-if0"},
      {{"set", "interfaces", "all", "eth0"}, 2, "usage: lumivane ctl"},
      {{"set", "interfaces", "all"}, 0, "All interfaces allowed."},
      {{"set", "login", "on"}, 0, "Start at Login is on."},
      {{"set", "login", "yes"}, 2, "usage: lumivane ctl"},
      {{"recall"}, 0, "No remote session is active."},
      {{"recall", "now"}, 2, "usage: lumivane ctl"},
      {{"passphrase", "off"}, 0, "Passphrase protection is off."},
      {{"passphrase", "set", "on-the-command-line"}, 2, "usage: lumivane ctl"},
      {{"status"}, 0, "Start at Login: on"},
      {{"stop"}, 0, "Sharing stopped; it will not resume at the next login."},
      {{"stop"}, 0, "Sharing is already off."},
      {{"start", "now"}, 2, "usage: lumivane ctl"},
      {{"start"}, 0, "Sharing started."},
  };
  for (const auto& c : cases) {
    // Joins the words for the trace, so {"set", "debug", "on"} shows as "set debug on ".
    std::string what;
    for (const auto& w : c.words)
      what += w + " ";
    SCOPED_TRACE(what);
    auto answer = ctl(c.words);
    EXPECT_EQ(answer.exitStatus, c.exitStatus) << answer.output;
    // A plain substring match, because the expected text may be only part of a longer answer line.
    EXPECT_NE(answer.output.find(c.line), std::string::npos) << answer.output;
  }
  // Read after all the cases, so it shows their combined effect.
  const std::string status = ctl({"status"}).output;
  for (const char* line :
       {"Clipboard sharing: off", "Debug logging: on", "Recall hotkey: Ctrl+Shift+F12",
        "Allowed interfaces: all", "Start at Login: on", "Remote session: none",
        "Warning: No passphrase set \u2014 configure\u2026"})
    EXPECT_NE(status.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << status;
  // Turning login on must leave an autostart entry under the home's config folder.
  EXPECT_TRUE(std::filesystem::exists(home_ + "/config/autostart/lumivane.desktop"));
  // The user's stop was remembered, the start after it too.
  EXPECT_TRUE(
      copy->waitForOutput("Stop Sharing (user): sharing will NOT restore at the next "
                          "login (#198).",
                          10));
  copy->signal(SIGTERM);
  EXPECT_TRUE(copy->waitForExit(20).has_value());
}

TEST_F(ControlCommandTest, APassphraseFromStandardInputTakesEffectAndIsNeverShown) {
  auto copy = sharingCopy();
  const std::string secret = "tr0ub4dor & 3 horses";
  const std::string file = home_ + "/secret.txt";
  std::ofstream(file) << secret << "\n";
  // Handed over on standard input: no command line of any process carries it.
  std::vector<std::string> words = {"/bin/sh", "-c",
                                    std::string("exec \"$0\" ctl passphrase set < \"$1\""),
                                    LUMIVANE_EXECUTABLE, file};
  // sh runs with $0 set to the executable and $1 to the file; exec replaces the shell, so the
  // waited-for process is the client itself, reading the file on standard input.
  ChildProcess client(words, environment());
  // ASSERT, because the lines below read the client's output.
  ASSERT_TRUE(client.waitForExit(20).has_value());
  EXPECT_NE(client.output().find("Passphrase set; passphrase protection is on."), std::string::npos)
      << client.output();

  const std::string status = ctl({"status"}).output;
  EXPECT_NE(status.find("Passphrase: on\n"), std::string::npos) << status;
  // Once a passphrase is set, the no-passphrase warning must be gone from status.
  EXPECT_EQ(status.find("Warning: No passphrase set"), std::string::npos) << status;
  // An empty one is refused and changes nothing.
  std::ofstream(file, std::ios::trunc) << "\n";
  // The file now holds only a newline, and the same words run again.
  ChildProcess empty(words, environment());
  ASSERT_TRUE(empty.waitForExit(20).has_value());
  EXPECT_NE(empty.output().find("no passphrase given; nothing changed"), std::string::npos)
      << empty.output();
  // The refused empty passphrase must leave protection on.
  EXPECT_NE(ctl({"status"}).output.find("Passphrase: on\n"), std::string::npos);

  copy->signal(SIGTERM);
  ASSERT_TRUE(copy->waitForExit(20).has_value());
  // The whole output of the copy, read after it exits, must not contain the secret.
  EXPECT_EQ(copy->output().find(secret), std::string::npos) << "the log never shows it";
}

}  // namespace
}  // namespace lumivane::test
