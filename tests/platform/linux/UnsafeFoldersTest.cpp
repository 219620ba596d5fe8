/*
 * Checks that the program refuses to start when a configuration, data or runtime folder below the
 * home is group- or world-writable or belongs to another user, and that the path check and the
 * keystore keep the same rule on their own. Each UnsafeFolder case pairs a folder below the
 * temporary home with a spoil function. The parameterised test makes that folder private, spoils
 * it, launches a copy and inspects its exit status and output. Spoil functions that need root
 * return false when not run as root, and the case is skipped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/linux/FileKeystore.hpp"
#include "platform/linux/XdgPaths.hpp"
#include "support/TempDir.hpp"
#include "support/TemporaryHome.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using linux_platform::XdgPaths;

// The owner chown gives a folder in the foreign cases; only used when the test runs as root.
constexpr uid_t kOtherUser = 4242;

// name becomes the test's suffix through the name generator passed to INSTANTIATE_TEST_SUITE_P, so
// each must be unique and a valid identifier.
struct UnsafeFolder {
  const char* name;
  // Below the temporary home.
  const char* folder;
  // Makes it unsafe; false when this system cannot.
  std::function<bool(const std::string& path)> spoil;
};

class UnsafeFolders : public test::TemporaryHome,
                      public ::testing::WithParamInterface<UnsafeFolder> {};

// A configuration, data or runtime folder another user owns or may write to: the program says
// which and why, and does not start.
TEST_P(UnsafeFolders, TheProgramRefusesToStart) {
  // The folder starts at 0700, so the spoil step alone makes it unsafe; without that, a folder
  // left open by its parent's defaults could fail the test for the wrong reason.
  const std::string path = home_ + "/" + GetParam().folder;
  fs::create_directories(path);
  ::chmod(path.c_str(), 0700);
  if (!GetParam().spoil(path)) GTEST_SKIP() << "needs root to give folders away";

  // waitForExit gives no status if the copy is still running after 20 seconds, so a program that
  // starts despite the folder fails the ASSERT instead of hanging the test.
  auto copy = launch();
  const auto status = copy->waitForExit(20);
  ASSERT_TRUE(status) << "still running:\n" << copy->output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << copy->output();
  // The message must name the exact folder followed by a space, so the user learns which path is
  // at fault.
  EXPECT_NE(copy->output().find("Lumivane: " + path + " "), std::string::npos) << copy->output();
  EXPECT_NE(copy->output().find("Not starting."), std::string::npos) << copy->output();
  // The refusal must come before the settings file under the temporary home's configuration folder
  // is written.
  EXPECT_FALSE(fs::exists(home_ + "/config/lumivane/settings.json"));
}

// 0770 opens the folder to its group while others stay out; the owner may always chmod, so this
// case runs without root.
const auto groupWritable = [](const std::string& p) { return ::chmod(p.c_str(), 0770) == 0; };
// Giving a folder away needs root; otherwise this returns false and the case is skipped.
const auto foreign = [](const std::string& p) {
  return ::geteuid() == 0 && ::chown(p.c_str(), kOtherUser, kOtherUser) == 0;
};

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeFolders,
    ::testing::Values(UnsafeFolder{"group_writable_configuration", "config", groupWritable},
                      UnsafeFolder{"foreign_configuration", "config", foreign},
                      UnsafeFolder{"foreign_program_configuration", "config/lumivane", foreign},
                      UnsafeFolder{
                          "world_writable_data", ".local/share/lumivane",
                          [](const std::string& p) { return ::chmod(p.c_str(), 0777) == 0; }},
                      UnsafeFolder{"foreign_runtime", "run", foreign}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder others may read but not write passes, and so does a missing one, so folders not yet
// made are not refused. The shared /tmp and a regular file are both reported.
TEST(UnsafeFolder, OnlyTheUsersOwnPrivateOrMissingFoldersPass) {
  testing::TempDir dir;
  const std::string mine = dir.path() + "/mine";
  fs::create_directories(mine);
  ::chmod(mine.c_str(), 0755);  // others may read, not write
  EXPECT_EQ(XdgPaths::unsafeDirectory(mine), std::nullopt);
  EXPECT_EQ(XdgPaths::unsafeDirectory(dir.path() + "/missing"), std::nullopt);
  EXPECT_TRUE(XdgPaths::unsafeDirectory("/tmp")) << "a shared sticky folder is no home";
  const std::string file = dir.path() + "/file";
  std::ofstream(file) << "x";
  EXPECT_TRUE(XdgPaths::unsafeDirectory(file));
}

// The keystore refuses such a folder on its own as well: no key is read from it or written
// into it.
TEST(UnsafeFolder, TheKeystoreStoresNothingInAFolderOthersMayWrite) {
  testing::TempDir dir;
  const std::string folder = dir.path() + "/keystore";
  // The keystore folder is then made group-writable before the keystore is constructed.
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0770);
  std::vector<std::string> logged;
  linux_platform::FileKeystore keystore(folder, [&](const std::string& l) { logged.push_back(l); });
  // The constructor logs exactly one line, the refusal, naming the folder.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("Keystore: refusing " + folder + ": ")) << logged[0];
  // Adding a password must fail, and the folder stays empty: nothing was written into it.
  EXPECT_NE(keystore.addPassword("svc", "acct", Bytes{1, 2}), KeystoreStatus::success);
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace lumivane
