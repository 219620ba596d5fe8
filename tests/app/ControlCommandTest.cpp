#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/TemporaryHome.hpp"

namespace lumivane::test {
namespace {

// `lumivane ctl` against a real running copy, both in a home of their own.
class ControlCommandTest : public TemporaryHome {
 protected:
  struct Answer {
    int exitStatus = -1;
    std::string output;
  };

  Answer ctl(std::vector<std::string> words) {
    words.insert(words.begin(), {LUMIVANE_EXECUTABLE, "ctl"});
    ChildProcess client(words, environment());
    EXPECT_TRUE(client.started());
    auto status = client.waitForExit(20);
    Answer answer;
    answer.output = client.output();
    if (status && WIFEXITED(*status)) answer.exitStatus = WEXITSTATUS(*status);
    return answer;
  }

  // A copy that shares and answers on its control socket.
  std::unique_ptr<ChildProcess> sharingCopy() {
    auto copy = launch({"--start"});
    EXPECT_TRUE(copy->waitForOutput("Control: listening at " + home_ + "/run/lumivane-control", 20))
        << copy->output();
    EXPECT_TRUE(copy->waitForOutput("Interfaces: ", 20)) << copy->output();
    return copy;
  }
};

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
      {{"trust", "0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B", "3f1e9c2d"},
       1,
       {"lumivane ctl: No device with id 0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B is awaiting "
        "trust."}},
      {{"reject", "PEER-X"}, 1, {"lumivane ctl: No device with id PEER-X is awaiting trust."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    auto answer = ctl(c.words);
    EXPECT_EQ(answer.exitStatus, c.exitStatus) << answer.output;
    for (const auto& line : c.lines)
      EXPECT_NE(answer.output.find(line + "\n"), std::string::npos) << line << "\n"
                                                                    << answer.output;
  }
  // The running copy is still there and still answers.
  EXPECT_EQ(ctl({"status"}).exitStatus, 0);
  copy->signal(SIGTERM);
  EXPECT_TRUE(copy->waitForExit(20).has_value());
}

TEST_F(ControlCommandTest, SaysSoWhenNoCopyRuns) {
  auto answer = ctl({"status"});
  EXPECT_EQ(answer.exitStatus, 3) << answer.output;
  EXPECT_NE(answer.output.find("Lumivane is not running"), std::string::npos) << answer.output;
}

TEST_F(ControlCommandTest, AQuitCopyLeavesNothingThatAnswers) {
  auto copy = sharingCopy();
  copy->signal(SIGTERM);
  ASSERT_TRUE(copy->waitForExit(20).has_value()) << copy->output();
  EXPECT_EQ(ctl({"status"}).exitStatus, 3);
}

}  // namespace
}  // namespace lumivane::test
