#include <gtest/gtest.h>
#include <sys/wait.h>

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

}  // namespace
}  // namespace lumivane::test
