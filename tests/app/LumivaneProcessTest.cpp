#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.hpp"
#include "support/TemporaryHome.hpp"

namespace lumivane::test {
namespace {

class LumivaneProcessTest : public TemporaryHome {
 protected:
  // A copy started as from a plain terminal of a machine without a desktop.
  std::unique_ptr<ChildProcess> launchWithoutDisplay() {
    auto env = environment();
    env["QT_QPA_PLATFORM"] = std::nullopt;
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    return std::make_unique<ChildProcess>(std::vector<std::string>{LUMIVANE_EXECUTABLE}, env);
  }

  void expectCleanQuitOn(int signal) {
    auto copy = launchWithoutDisplay();
    ASSERT_TRUE(ready(*copy)) << copy->output();
    EXPECT_NE(copy->output().find("running without the desktop"), std::string::npos);
    copy->signal(signal);
    auto status = copy->waitForExit(20);
    ASSERT_TRUE(status.has_value()) << copy->output();
    EXPECT_TRUE(WIFEXITED(*status)) << copy->output();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << copy->output();
    // The identifier it made is kept in the settings file.
    EXPECT_NE(testing::readFile(home_ + "/config/lumivane/settings.json").find("\"deviceId\""),
              std::string::npos);
  }
};

TEST_F(LumivaneProcessTest, QuitsCleanlyOnSigint) {
  expectCleanQuitOn(SIGINT);
}
TEST_F(LumivaneProcessTest, QuitsCleanlyOnSigterm) {
  expectCleanQuitOn(SIGTERM);
}

// Debug mode files its lines under the user's state folder, not the working directory, exactly
// as standard output shows them, stamp included, and the last line, written as the copy quits,
// still reaches the file.
TEST_F(LumivaneProcessTest, DebugModeFilesTheLinesStandardOutputShows) {
  testing::ScopedWorkingDirectory cwd(home_);
  auto copy = launch({"--debug", "--start"});
  ASSERT_TRUE(copy->waitForOutput("] Interfaces: ", 20)) << copy->output();
  copy->signal(SIGTERM);
  auto status = copy->waitForExit(20);
  ASSERT_TRUE(status.has_value()) << copy->output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << copy->output();

  for (const auto& entry : std::filesystem::directory_iterator(home_))
    EXPECT_EQ(entry.path().filename().string().find("-lumivane-"), std::string::npos)
        << "a log file in the working directory: " << entry.path();
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(home_ + "/state/lumivane"))
    if (entry.path().filename().string().find("-lumivane-") != std::string::npos)
      logs.push_back(entry.path().string());
  ASSERT_EQ(logs.size(), 1u) << copy->output();
  EXPECT_NE(copy->output().find("DEBUG: Log file: " + logs[0] + "\n"), std::string::npos)
      << copy->output();

  const auto lines = testing::readLines(logs[0]);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("] Lumivane v"), std::string::npos) << lines.front();
  EXPECT_TRUE(lines.back().ends_with("] Quitting.")) << lines.back();
  const std::string shown = "\n" + copy->output();
  for (const auto& line : lines)
    EXPECT_NE(shown.find("\n" + line + "\n"), std::string::npos) << line;
}

}  // namespace
}  // namespace lumivane::test
