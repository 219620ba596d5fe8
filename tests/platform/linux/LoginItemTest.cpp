#include "platform/linux/LoginItem.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.hpp"

namespace lumivane::linux_platform {
namespace {

using State = LoginItem::State;
namespace fs = std::filesystem;

class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumivane-login-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directories(home_ + "/run");
    ::chmod((home_ + "/run").c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(home_); }

  std::string autostart() const { return home_ + "/config/autostart"; }
  std::string read(const std::string& path) const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Starts an entry the way a desktop session does.
  std::unique_ptr<test::ChildProcess> launchEntry(const std::string& entry) const {
    return std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/gio", "launch", entry},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_},
            {"XDG_CONFIG_HOME", home_ + "/config"},
            {"XDG_RUNTIME_DIR", home_ + "/run"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home_ + "/no-bus"},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  }

  std::string home_;
};

TEST_F(LoginItemTest, IsCreatedDetectedAndRemoved) {
  LoginItem item(autostart(), "/usr/bin/lumivane");
  EXPECT_EQ(item.state(), State::notRegistered);
  EXPECT_EQ(item.setEnabled(false), std::nullopt) << "withdrawing nothing is no error";

  EXPECT_EQ(item.setEnabled(true), std::nullopt);
  EXPECT_EQ(item.entryPath(), autostart() + "/lumivane.desktop");
  EXPECT_EQ(item.state(), State::enabled);
  EXPECT_NE(read(item.entryPath()).find("\nExec=/usr/bin/lumivane --login\n"), std::string::npos);
  EXPECT_EQ(fs::status(item.entryPath()).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(item.setEnabled(true), std::nullopt);

  EXPECT_EQ(item.setEnabled(false), std::nullopt);
  EXPECT_FALSE(fs::exists(item.entryPath()));
  EXPECT_EQ(item.state(), State::notRegistered);
}

TEST_F(LoginItemTest, AnEntryTheSessionSkipsIsNotRegisteredAndEnablingReplacesIt) {
  LoginItem item(autostart(), "/usr/bin/lumivane");
  fs::create_directories(autostart());
  for (const char* skipped : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(item.entryPath()) << "[Desktop Entry]\nType=Application\nExec=lumivane\n"
                                    << skipped << "\n";
    EXPECT_EQ(item.state(), State::notRegistered) << skipped;
    EXPECT_EQ(item.setEnabled(true), std::nullopt);
    EXPECT_EQ(item.state(), State::enabled) << skipped;
  }
  // The same keys in another group say nothing about the entry.
  std::ofstream(item.entryPath()) << "[Desktop Entry]\nExec=lumivane\n[Desktop Action x]\n"
                                     "Hidden=true\n";
  EXPECT_EQ(item.state(), State::enabled);
}

TEST_F(LoginItemTest, AnEntryForAnotherProgramFileNeedsRepairAndEnablingRewritesIt) {
  fs::create_directories(home_ + "/bin");
  const std::string program = home_ + "/bin/lumivane";
  std::ofstream(program) << "#!/bin/sh\n";
  LoginItem item(autostart(), program);
  fs::create_directories(autostart());
  struct Case {
    std::string exec;
    bool ours;
  } cases[] = {
      {"/opt/old/lumivane --login", false},
      {program + " --login", true},
      {"\"" + program + "\" --login", true},
      // The same file by another path.
      {home_ + "/bin/../bin/lumivane --login", true},
      {"lumivane --login", true},  // found on the session's PATH: its name decides
      {"other --login", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::ofstream(item.entryPath(), std::ios::trunc)
        << "[Desktop Entry]\nType=Application\nExec=" << c.exec << "\n";
    EXPECT_EQ(item.state(), c.ours ? State::enabled : State::notRegistered) << c.exec;
    EXPECT_EQ(item.needsRepair(), !c.ours) << c.exec;
  }
  std::ofstream(item.entryPath(), std::ios::trunc)
      << "[Desktop Entry]\nType=Application\nExec=/opt/old/lumivane --login\n";
  EXPECT_EQ(item.setEnabled(true), std::nullopt);
  EXPECT_EQ(item.state(), State::enabled);
  EXPECT_FALSE(item.needsRepair());
  EXPECT_NE(read(item.entryPath()).find("\nExec=" + program + " --login\n"), std::string::npos);
  // Turning it off removes the stale entry as well.
  std::ofstream(item.entryPath(), std::ios::trunc)
      << "[Desktop Entry]\nExec=/opt/old/lumivane --login\n";
  EXPECT_EQ(item.setEnabled(false), std::nullopt);
  EXPECT_FALSE(fs::exists(item.entryPath()));
}

TEST_F(LoginItemTest, FailuresAreReportedForTheUser) {
  EXPECT_EQ(LoginItem("", "/usr/bin/lumivane").state(), State::unsupported);
  EXPECT_EQ(LoginItem(autostart(), "").state(), State::unsupported);
  EXPECT_NE(LoginItem("", "/usr/bin/lumivane").setEnabled(true), std::nullopt);

  // An autostart "folder" that is a file cannot take the entry.
  fs::create_directories(home_ + "/config");
  std::ofstream(autostart()) << "not a folder";
  LoginItem item(autostart(), "/usr/bin/lumivane");
  EXPECT_EQ(item.setEnabled(true), "Could not enable Start at Login: Not a directory");
  EXPECT_EQ(item.state(), State::notRegistered);
}

TEST_F(LoginItemTest, TheSessionRunsTheEntryWithTheExactProgramPath) {
  // Each path is a script that prints the path it was started by and its arguments.
  for (const std::string dir : {"plain", "with space", "quote\"s and 'single'",
                                "dollar$HOME and `tick`", "back\\slash", "semi;colon&amp|pipe*?"}) {
    const std::string program = home_ + "/bin/" + dir + "/lumivane";
    fs::create_directories(fs::path(program).parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '[%s]' \"$0\" \"$@\"\n";
    fs::permissions(program, fs::perms(0755));

    LoginItem item(autostart(), program);
    ASSERT_EQ(item.setEnabled(true), std::nullopt);
    auto session = launchEntry(item.entryPath());
    ASSERT_TRUE(session->waitForExit(20));
    EXPECT_TRUE(session->waitForOutput("[" + program + "][--login]", 10))
        << dir << ": " << session->output() << "\n"
        << read(item.entryPath());
    ASSERT_EQ(item.setEnabled(false), std::nullopt);
  }
}

TEST(LoginItem, PercentSignsAreNotFieldCodes) {
  // GLib looks for the program before it undoes "%%", so no session test covers this path.
  EXPECT_EQ(LoginItem::execArgument("/opt/100%u/lumivane"), "/opt/100%%u/lumivane");
}

TEST_F(LoginItemTest, TheCopyItStartsKnowsItIsALoginLaunch) {
  LoginItem item(autostart(), LUMIVANE_EXECUTABLE);
  ASSERT_EQ(item.setEnabled(true), std::nullopt);
  auto session = launchEntry(item.entryPath());
  const bool seen = session->waitForOutput(
      "Launch context: --login flag, no login-item autostart -> LOGIN "
      "launch; sharing was off at last exit (#195/#198).",
      20);

  // The copy outlives the launcher; find it by its registry entry and end it.
  pid_t copy = 0;
  for (const auto& entry : fs::directory_iterator(home_ + "/run/lumivane"))
    if (entry.path().filename().string().find_first_not_of("0123456789") == std::string::npos)
      copy = std::stoi(entry.path().filename().string());
  if (copy > 0) ::kill(copy, seen ? SIGTERM : SIGKILL);
  EXPECT_TRUE(seen) << session->output();
  EXPECT_TRUE(session->waitForOutput("Launch marked as a login launch from CLI (--login).", 1));
  ASSERT_GT(copy, 0);
  EXPECT_TRUE(session->waitForOutput("Quitting.", 10)) << session->output();
}

}  // namespace
}  // namespace lumivane::linux_platform
