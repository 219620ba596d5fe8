#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

class LumivaneProcessTest : public ::testing::TestWithParam<int> {
 protected:
  lumivane::testing::TempDir home;
  std::vector<std::string> env() const {
    return {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/config",
            "XDG_RUNTIME_DIR=" + home.path()};
  }
};

TEST_P(LumivaneProcessTest, LogsKeepsRunningAndQuitsCleanlyOnSignal) {
  ChildProcess lumivane(LUMIVANE_BINARY, {}, env());
  ASSERT_TRUE(lumivane.started());
  ASSERT_TRUE(lumivane.waitForOutput("[LOCAL:", 20s)) << lumivane.output();
  EXPECT_FALSE(lumivane.waitForExit(200ms).has_value()) << "exited by itself";
  lumivane.signal(GetParam());
  auto status = lumivane.waitForExit(20s);
  ASSERT_TRUE(status.has_value()) << lumivane.output();
  EXPECT_TRUE(WIFEXITED(*status)) << lumivane.output();
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // The identifier it made is kept in the settings file.
  EXPECT_NE(lumivane::testing::readFile(home.path() + "/config/lumivane/settings.json")
                .find("\"deviceId\""),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, LumivaneProcessTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

TEST(LumivaneCtl, SaysWhenNoCopyIsRunningAndHowItIsUsed) {
  lumivane::testing::TempDir runtime;
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.path()};
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string output;
  };
  const Case cases[] = {
      {{"ctl", "status"},
       3,
       "lumivane ctl: Lumivane is not running (nothing listens at " + runtime.path() +
           "/lumivane-control).\n"},
      {{"ctl", "trust"},
       2,
       "usage: lumivane ctl status | peers | pending | trust <id> | reject <id> | reset-pins\n"},
      {{"ctl"},
       2,
       "usage: lumivane ctl status | peers | pending | trust <id> | reject <id> | reset-pins\n"},
  };
  for (const Case& c : cases) {
    ChildProcess ctl(LUMIVANE_BINARY, c.args, env);
    ASSERT_TRUE(ctl.started());
    auto status = ctl.waitForExit(20s);
    ASSERT_TRUE(status.has_value()) << ctl.output();
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.exit) << ctl.output();
    EXPECT_EQ(ctl.output(), c.output);
  }
}

}  // namespace
}  // namespace lumivane
