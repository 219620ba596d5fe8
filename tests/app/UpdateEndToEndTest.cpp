/*
 * Runs the real checker, the Qt feed and the per-user applier against a loopback HTTPS server,
 * installing the built executable as a release over a fake 0.9 layout in a temporary home. The
 * manifest's top level says 0.1, but its linux section names this build's version and archive, and
 * the offer shows this build's version, so the linux section decides. Only the relaunch is
 * replaced, by CountedRelaunch. runCheck performs one check and waits until it ends. The failure
 * table runs every case both ways and requires the 0.9 layout to be left as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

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
  // Holds a reference, so the real applier must outlive this wrapper.
  explicit CountedRelaunch(UpdateApplier& real) : real_(real) {}
  bool canInstall() const override { return real_.canInstall(); }
  std::string install(const std::string& archive, const std::string& signature,
                      const std::string& version) override {
    return real_.install(archive, signature, version);
  }
  // Counts instead of starting the program in this process's environment.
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
    // The base SetUp runs first so that home_ exists.
    TemporaryHome::SetUp();
    fs::create_directories(root() / "0.9");
    // This known content lets tests prove that 0.9 was left as it was.
    std::ofstream(root() / "0.9" / "lumivane") << "old program";
    // A relative link, so read_symlink yields bare version names.
    fs::create_symlink("0.9", root() / "current");
    fs::create_directories(home_ + "/tmp");

    const std::string path = home_ + "/release.tar.gz";
    // The release is the built executable itself, packed as "lumivane" with mode 0755.
    ASSERT_TRUE(testing::writeTarGz(
        path, {testing::file("lumivane", testing::readFile(LUMIVANE_EXECUTABLE), 0755)}));
    release = testing::readFile(path);
    const std::string archive = server.address("/lumivane/Lumivane.tar.gz");
    server.responses["/lumivane/appcast.json"] =
        testing::ok(std::string(R"({"version":"0.1","notes":"Faster.","linux":{"version":")") +
                    version + R"(","url":")" + archive + R"("}})");
    // The signature is made over the real release, while each test chooses the archive body, so a
    // tampered or missing archive fails to match it.
    server.responses["/lumivane/Lumivane.tar.gz.sig"] = testing::ok(maker.sign(release));
  }

  fs::path root() const { return fs::path(home_) / ".local/lib/lumivane"; }

  // A user's check answered with "Install and Relaunch"; true once it came to an end.
  bool checkAndAccept() { return runCheck(true, server.address("/lumivane/appcast.json")); }

  // One check, the user's or the first automatic one, with every offer accepted; true once
  // it came to an end: the manifest answered and any accepted offer installed or failed.
  bool runCheck(bool interactive, const std::string& manifestAddress) {
    sim::SimEventLoop loop;
    // Trusts only the loopback server's certificate.
    qt::QtUpdateFeed feed(&app, {server.certificate()});
    // A null quit callback, since relaunch never reaches the real applier.
    PerUserUpdateApplier installer(root(), maker.publicKey(), home_ + "/tmp", nullptr);
    CountedRelaunch applier(installer);
    dialogs.accept = true;
    UpdateChecker checker(loop, feed, dialogs, applier, "0.9", manifestAddress);
    if (interactive) {
      checker.check(true);
    } else {
      checker.start();
      // Advancing by exactly the first delay makes the automatic check due.
      loop.advance(UpdateChecker::kFirstCheckDelay);
      EXPECT_TRUE(checker.isChecking()) << "the first automatic check is due";
    }
    // Done when no check is running and either no offer was shown, a second dialog reported the
    // outcome, or a relaunch happened; for example an accepted install ends with the offer plus
    // one relaunch. Gives up after 60 seconds.
    const bool ended = testing::spinUntil(
        [&] {
          const bool offered = !dialogs.shown.empty() && dialogs.shown[0].starts_with("offer:");
          return !checker.isChecking() &&
                 (!offered || dialogs.shown.size() > 1 || applier.relaunches > 0);
        },
        60);
    // Copied out, because the applier is local to this call.
    relaunches = applier.relaunches;
    return ended;
  }

  // What the layout holds: the version folders and the "current" link.
  std::vector<std::string> installed() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root()))
      names.push_back(entry.path().filename().string());
    // Sorted, so the comparison with {"0.9", "current"} does not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The built executable reports this version, so the offer and the installed program must match
  // it.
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
  // The old version folder stays beside the new one.
  EXPECT_EQ(testing::readFile(root() / "0.9" / "lumivane"), "old program");

  const std::string program = (root() / "current" / "lumivane").string();
  test::ChildProcess asked({program, "--version"}, environment());
  ASSERT_TRUE(asked.waitForExit(10));
  // The installed program must answer exactly with its own version line.
  EXPECT_EQ(asked.output(), "Lumivane " + version + "\n");
  test::ChildProcess started({program, "--start"}, environment());
  EXPECT_TRUE(started.waitForOutput("Lumivane v" + version + " (build ", 20)) << started.output();
  started.signal(SIGTERM);
  EXPECT_TRUE(started.waitForExit(20));
}

// Flips one bit in the middle of the archive, so it no longer matches the signature made over the
// original release.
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

TEST_F(UpdateEndToEndTest, EveryFailureIsToldToTheUserAndLeavesTheInstalledVersionAlone) {
  const std::string manifest = server.address("/lumivane/appcast.json");
  const std::string archive = server.address("/lumivane/Lumivane.tar.gz");
  const std::string errorPage = testing::ok("<html>Not Found</html>", 404);
  auto archiveOf = [&](const std::string& name, std::vector<testing::TarEntry> entries) {
    const std::string path = home_ + "/" + name;
    EXPECT_TRUE(testing::writeTarGz(path, entries));
    return testing::readFile(path);
  };
  // Signed with the real key, so only unpacking can refuse it: from root/<version>, the path
  // "../../escaped" would land at root's parent, which the loop checks.
  const std::string traversal = archiveOf(
      "traversal.tar.gz",
      {testing::file("lumivane", "#!/bin/sh\n", 0755), testing::file("../../escaped", "outside")});
  testing::TestSigningKey stranger;
  const std::string offer =
      "offer: Lumivane " + version + " is available / You have 0.9.\n\nFaster.";

  // In "the archive cut short", the reply promises the full length but sends half and closes. In
  // the 99.0 case, the archive holds this build, whose version answer is not 99.0, so install
  // refuses it.
  struct Case {
    const char* why;
    // Answers that replace the release's, by path.
    std::map<std::string, std::string> responses;
    // The dialogs of a user's check; an automatic one shows the same unless it is silent.
    std::vector<std::string> shown;
    // True where an automatic check that ends like this shows no dialog at all.
    bool silentWhenAutomatic;
    // Empty means the loopback server's manifest address.
    std::string manifestAddress = "";
  } cases[] = {
      {"up to date",
       {{"/lumivane/appcast.json", testing::ok(R"({"version":"0.9","url":")" + archive + "\"}")}},
       {"Lumivane is up to date / Version 0.9 is the latest."},
       true},
      {"manifest unreadable",
       {{"/lumivane/appcast.json", testing::ok("version 2, somewhere")}},
       {"Could not check for updates / The update information was unreadable."},
       true},
      {"manifest incomplete",
       {{"/lumivane/appcast.json", testing::ok(R"({"linux":{"version":"99.0"}})")}},
       {"Could not check for updates / The update information was incomplete."},
       true},
      {"error page for the manifest",
       {{"/lumivane/appcast.json", errorPage}},
       {"Could not check for updates / The update information was unreadable."},
       true},
      {"nothing listening",
       {},
       {"Could not check for updates / Connection refused"},
       true,
       "https://localhost:1/lumivane/appcast.json"},
      {"signed by someone else",
       {{"/lumivane/Lumivane.tar.gz.sig", testing::ok(stranger.sign(release))}},
       {offer, "Update failed / The update was not signed by Brindlecote Software."},
       false},
      {"no signature beside the archive",
       {{"/lumivane/Lumivane.tar.gz.sig", errorPage}},
       {offer,
        "Update failed / The update's signature could not be downloaded. The server answered 404 "
        "Not Found."},
       false},
      {"no archive",
       {{"/lumivane/Lumivane.tar.gz", errorPage}},
       {offer, "Update failed / Could not download the update. The server answered 404 Not Found."},
       false},
      {"an archive that writes outside its folder",
       {{"/lumivane/Lumivane.tar.gz", testing::ok(traversal)},
        {"/lumivane/Lumivane.tar.gz.sig", testing::ok(maker.sign(traversal))}},
       {offer, "Update failed / The update archive could not be unpacked."},
       false},
      {"the archive cut short",
       {{"/lumivane/Lumivane.tar.gz",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release.size()) +
             "\r\nConnection: close\r\n\r\n" + release.substr(0, release.size() / 2)}},
       {offer, "Update failed / Connection closed"},
       false},
      {"a program that reports another version",
       {{"/lumivane/appcast.json",
         testing::ok(R"({"version":"99.0","notes":"Faster.","url":")" + archive + "\"}")}},
       {"offer: Lumivane 99.0 is available / You have 0.9.\n\nFaster.",
        "Update failed / The update does not report version 99.0."},
       false},
  };
  // A snapshot of the setup's responses, restored before every run so one case's overrides never
  // leak into the next.
  const auto baseline = server.responses;
  for (const auto& c : cases) {
    for (bool interactive : {true, false}) {
      const std::string label = std::string(c.why) + (interactive ? " (user)" : " (automatic)");
      server.responses = baseline;
      // Each run starts from the valid release, and the case then replaces only what it breaks.
      server.responses["/lumivane/Lumivane.tar.gz"] = testing::ok(release);
      for (const auto& [path, response] : c.responses)
        server.responses[path] = response;
      dialogs.shown.clear();

      // A check that never ends fails the whole test.
      ASSERT_TRUE(runCheck(interactive, c.manifestAddress.empty() ? manifest : c.manifestAddress))
          << label;
      const bool silent = !interactive && c.silentWhenAutomatic;
      EXPECT_EQ(dialogs.shown, silent ? std::vector<std::string>{} : c.shown) << label;
      EXPECT_EQ(relaunches, 0) << label;
      // Nothing may be added to the layout, such as a half-unpacked version folder.
      EXPECT_EQ(installed(), (std::vector<std::string>{"0.9", "current"})) << label;
      EXPECT_EQ(fs::read_symlink(root() / "current"), "0.9") << label;
      EXPECT_EQ(testing::readFile(root() / "0.9" / "lumivane"), "old program") << label;
      EXPECT_FALSE(fs::exists(root().parent_path() / "escaped")) << label;
    }
  }
}

}  // namespace
}  // namespace lumivane::app
