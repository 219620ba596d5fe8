#include <gtest/gtest.h>

#include <filesystem>

#include "app/PerUserUpdateApplier.hpp"
#include "app/UpdateChecker.hpp"
#include "app/UpdateFakes.hpp"
#include "engine/BuildInfo.hpp"
#include "platform/linux/UpdateArchives.hpp"
#include "platform/qt/QtUpdateFeed.hpp"
#include "platform/sim/SimEventLoop.hpp"
#include "support/LoopbackHttpsServer.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"
#include "support/TemporaryHome.hpp"

namespace lumivane::app {
namespace {

namespace fs = std::filesystem;

// The real installer; the relaunch is only counted, because the real one would start the
// program in this process's environment. The test starts it in the temporary home instead.
class CountedRelaunch final : public UpdateApplier {
 public:
  explicit CountedRelaunch(UpdateApplier& real) : real_(real) {}
  bool canInstall() const override { return real_.canInstall(); }
  std::string install(const std::string& archive, const std::string& signature,
                      const std::string& version) override {
    return real_.install(archive, signature, version);
  }
  void relaunch() override { ++relaunches; }
  int relaunches = 0;

 private:
  UpdateApplier& real_;
};

// Version 0.9 installed per user, and the real program offered as this build's version by a
// feed on loopback HTTPS, signed with a test key.
class UpdateEndToEndTest : public test::TemporaryHome {
 protected:
  void SetUp() override {
    TemporaryHome::SetUp();
    fs::create_directories(root() / "0.9");
    std::ofstream(root() / "0.9" / "lumivane") << "old program";
    fs::create_symlink("0.9", root() / "current");
    fs::create_directories(home_ + "/tmp");

    const std::string path = home_ + "/release.tar.gz";
    ASSERT_TRUE(testing::writeTarGz(
        path, {testing::file("lumivane", testing::readFile(LUMIVANE_EXECUTABLE), 0755)}));
    release = testing::readFile(path);
    const std::string archive = server.address("/lumivane/Lumivane.tar.gz");
    server.responses["/lumivane/appcast.json"] =
        testing::ok(std::string(R"({"version":"0.1","notes":"Faster.","linux":{"version":")") +
                    version + R"(","url":")" + archive + R"("}})");
    server.responses["/lumivane/Lumivane.tar.gz.sig"] = testing::ok(maker.sign(release));
  }

  fs::path root() const { return fs::path(home_) / ".local/lib/lumivane"; }

  // A user's check answered with "Install and Relaunch"; true once it came to an end.
  bool checkAndAccept() {
    sim::SimEventLoop loop;
    qt::QtUpdateFeed feed(&app, {server.certificate()});
    PerUserUpdateApplier installer(root(), maker.publicKey(), home_ + "/tmp", nullptr);
    CountedRelaunch applier(installer);
    dialogs.accept = true;
    UpdateChecker checker(loop, feed, dialogs, applier, "0.9",
                          server.address("/lumivane/appcast.json"));
    checker.check(true);
    const bool ended = testing::spinUntil(
        [&] { return applier.relaunches > 0 || dialogs.shown.size() > 1; }, 60000);
    relaunches = applier.relaunches;
    return ended;
  }

  const std::string version = BuildInfo::version();
  QCoreApplication& app = testing::qtApp();
  testing::LoopbackHttpsServer server;
  testing::TestSigningKey maker;
  RecordingDialogs dialogs;
  std::string release;
  int relaunches = 0;
};

TEST_F(UpdateEndToEndTest, ANewerReleaseIsOfferedInstalledAndStarts) {
  server.responses["/lumivane/Lumivane.tar.gz"] = testing::ok(release);
  ASSERT_TRUE(checkAndAccept());
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"offer: Lumivane " + version +
                                                    " is available / You have 0.9.\n\nFaster."});
  ASSERT_EQ(relaunches, 1);
  EXPECT_EQ(fs::read_symlink(root() / "current"), version);
  EXPECT_EQ(testing::readFile(root() / "0.9" / "lumivane"), "old program");

  const std::string program = (root() / "current" / "lumivane").string();
  test::ChildProcess asked({program, "--version"}, environment());
  ASSERT_TRUE(asked.waitForExit(10));
  EXPECT_EQ(asked.output(), "Lumivane " + version + "\n");
  test::ChildProcess started({program, "--start"}, environment());
  EXPECT_TRUE(started.waitForOutput("Lumivane v" + version + " (build ", 20)) << started.output();
  started.signal(SIGTERM);
  EXPECT_TRUE(started.waitForExit(20));
}

TEST_F(UpdateEndToEndTest, AnArchiveOtherThanTheSignedOneIsNotInstalled) {
  std::string tampered = release;
  tampered[tampered.size() / 2] ^= 0x01;
  server.responses["/lumivane/Lumivane.tar.gz"] = testing::ok(tampered);
  ASSERT_TRUE(checkAndAccept());
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1], "Update failed / The update was not signed by Brindlecote Software.");
  EXPECT_EQ(relaunches, 0);
  EXPECT_EQ(fs::read_symlink(root() / "current"), "0.9");
}

}  // namespace
}  // namespace lumivane::app
