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

}  // namespace
}  // namespace lumivane
