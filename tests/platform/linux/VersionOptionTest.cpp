/*
 * Runs the built program: --version must print exactly one line with the build version and exit 0
 * without disturbing a copy that is already running. The real executable, packed by writeTarGz and
 * signed as an update for its own version, must pass UpdateInstaller's version check and then run
 * from the new current.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "engine/BuildInfo.hpp"
#include "platform/linux/UpdateArchives.hpp"
#include "platform/linux/UpdateInstaller.hpp"
#include "support/TempDir.hpp"
#include "support/TemporaryHome.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using test::TemporaryHome;

// The whole expected output, newline included.
const std::string kVersionLine = std::string("Lumivane ") + BuildInfo::version() + "\n";

TEST_F(TemporaryHome, VersionPrintsTheBuildVersionAndLeavesARunningCopyAlone) {
  auto running = launch();
  // ready waits until the first copy is up, so --version is tried while another copy runs.
  ASSERT_TRUE(ready(*running)) << running->output();

  auto version = launch({"--version"});
  auto status = version->waitForExit(10);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(version->output(), kVersionLine);
  // A wait of 0 only polls; no status means the first copy is still running.
  EXPECT_FALSE(running->waitForExit(0)) << "--version replaced the running copy";
}

// The real program, packed and signed as a release of its own version, passes the
// installer's version check and runs from the new "current".
TEST_F(TemporaryHome, TheRealProgramInstallsAsAnUpdate) {
  const fs::path root = fs::path(home_) / "lib" / "lumivane";
  // A previous version and its current link give the root the per-user layout the installer
  // expects.
  fs::create_directories(root / "0.9");
  fs::create_symlink("0.9", root / "current");
  const std::string archive = home_ + "/Lumivane-update.tar.gz";
  ASSERT_TRUE(testing::writeTarGz(
      archive, {testing::file("lumivane", testing::readFile(LUMIVANE_EXECUTABLE), 0755)}));
  testing::TestSigningKey maker;

  linux_platform::UpdateInstaller installer(root, maker.publicKey());
  auto outcome =
      installer.install(archive, maker.sign(testing::readFile(archive)), BuildInfo::version());
  ASSERT_TRUE(outcome.ok()) << outcome.failure << ": " << outcome.detail;
  EXPECT_EQ(fs::read_symlink(root / "current"), BuildInfo::version());

  // Runs through outcome.program, which goes through current, with the temporary home's
  // environment.
  test::ChildProcess installed({outcome.program.string(), "--version"}, environment());
  ASSERT_TRUE(installed.waitForExit(10));
  EXPECT_EQ(installed.output(), kVersionLine);
}

}  // namespace
}  // namespace lumivane
