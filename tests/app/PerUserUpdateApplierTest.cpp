/*
 * Tests the per-user updater on a layout inside a temporary directory: a lib folder with version
 * folders and a relative "current" link to the active one, plus a temporary folder for downloads.
 * Each test builds a release archive whose only program is a small shell script and signs it with
 * the test key or with another key. install returns an empty string on success or a message for
 * the user, and "current" moves only on success. relaunch is observed through the quit callback
 * and through a marker file that the new program creates.
 */
#include "app/PerUserUpdateApplier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/linux/UpdateArchives.hpp"
#include "support/TempDir.hpp"

namespace lumivane::app {
namespace {

namespace fs = std::filesystem;

class PerUserUpdateApplierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "1.4.0");
    // The link target is the bare folder name, so read_symlink compares against plain versions
    // such as "1.4.0".
    fs::create_symlink("1.4.0", root() / "current");
    fs::create_directories(temporary());
  }
  fs::path root() const { return fs::path(home.path()) / "lib"; }
  fs::path temporary() const { return fs::path(home.path()) / "tmp"; }

  // A release whose program answers --version and otherwise leaves a mark, so that a test can
  // see it was started.
  std::string release(const std::string& version) const {
    const std::string archive = home.file("release.tar.gz");
    // On --version the script prints "Lumivane <version>" and exits 0; any other run creates
    // "started" in the test directory.
    const std::string program = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'Lumivane " +
                                version + "'; exit 0; fi\ntouch '" + home.file("started") + "'\n";
    // Mode 0755 keeps the script runnable after unpacking.
    EXPECT_TRUE(testing::writeTarGz(archive, {testing::file("lumivane", program, 0755)}));
    // Returns the archive's bytes, which is what install and sign take.
    return testing::readFile(archive);
  }

  testing::TempDir home;
  testing::TestSigningKey maker;
  int quits = 0;
};

TEST_F(PerUserUpdateApplierTest, InstallsTheArchiveAndStartsTheNewProgramWhenRelaunching) {
  // The last argument is the quit callback; it only counts calls.
  PerUserUpdateApplier applier(root(), maker.publicKey(), temporary(), [this] { ++quits; });
  ASSERT_TRUE(applier.canInstall());
  const std::string archive = release("1.5.0");
  // An empty result means success; lastDetail explains a failure.
  EXPECT_EQ(applier.install(archive, maker.sign(archive), "1.5.0"), "") << applier.lastDetail();
  EXPECT_EQ(fs::read_symlink(root() / "current"), "1.5.0");
  EXPECT_TRUE(fs::is_empty(temporary())) << "the downloaded archive is not kept";

  // relaunch must call the quit callback once and start the new program.
  applier.relaunch();
  EXPECT_EQ(quits, 1);
  // The new program runs on its own; wait for its mark, with a deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The new program runs detached, so the test polls for its marker for up to 10 seconds.
  while (!fs::exists(home.file("started")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_TRUE(fs::exists(home.file("started")));
}

TEST_F(PerUserUpdateApplierTest, AFailedInstallKeepsTheRunningVersionAndLogsWhy) {
  std::vector<std::string> logged;
  // The fifth argument receives log lines.
  PerUserUpdateApplier applier(
      root(), maker.publicKey(), temporary(), [this] { ++quits; },
      [&](const std::string& line) { logged.push_back(line); });
  const std::string archive = release("1.5.0");
  testing::TestSigningKey stranger;
  // The user sees only the short message, while the log line adds the version and the technical
  // reason in parentheses.
  EXPECT_EQ(applier.install(archive, stranger.sign(archive), "1.5.0"),
            "The update was not signed by Brindlecote Software.");
  EXPECT_EQ(fs::read_symlink(root() / "current"), "1.4.0");
  EXPECT_EQ(logged, std::vector<std::string>{
                        "Update to 1.5.0 failed: The update was not signed by Brindlecote "
                        "Software. (signature does not match the maker's key)"});

  ASSERT_EQ(applier.install(archive, maker.sign(archive), "1.5.0"), "") << applier.lastDetail();
  // The successful retry adds no line to the log.
  EXPECT_EQ(logged.size(), 1u) << "a success is not a failure";
}

TEST_F(PerUserUpdateApplierTest, NeverWritesThroughWhatAnotherUserLeftInTheTemporaryFolder) {
  // A directory sits at the download path, so install must fail instead of writing into it, and
  // its "kept" entry must survive.
  fs::create_directory(temporary() / "Lumivane-update.tar.gz");
  fs::create_directory(temporary() / "Lumivane-update.tar.gz" / "kept");
  PerUserUpdateApplier applier(root(), maker.publicKey(), temporary(), nullptr);
  const std::string archive = release("1.5.0");
  EXPECT_EQ(applier.install(archive, maker.sign(archive), "1.5.0"),
            "Could not download the update.");
  EXPECT_TRUE(fs::exists(temporary() / "Lumivane-update.tar.gz" / "kept"));
  EXPECT_EQ(fs::read_symlink(root() / "current"), "1.4.0");
}

TEST_F(PerUserUpdateApplierTest, APackagedCopyCannotInstall) {
  // With no root there is no per-user layout, so canInstall is false and install returns a
  // non-empty message.
  PerUserUpdateApplier applier(std::nullopt, maker.publicKey(), temporary(), nullptr);
  EXPECT_FALSE(applier.canInstall());
  const std::string archive = release("1.5.0");
  EXPECT_FALSE(applier.install(archive, maker.sign(archive), "1.5.0").empty());
}

}  // namespace
}  // namespace lumivane::app
