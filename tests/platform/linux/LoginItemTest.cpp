/*
 * Tests LoginItem, which writes, classifies and removes a desktop autostart entry for a given
 * program path inside a given autostart folder. Each test runs in a fresh temporary home; state()
 * and needsRepair() are checked against hand-written entries, and setEnabled() results, messages
 * and file modes are checked directly. Some entries are started for real through GLib's gio launch
 * with that home as the environment, using scripts that print how they were started.
 * LoginItemLayoutTest builds a per-user install with versioned folders and a "current" link, so
 * the tests can check that entries are rewritten to the path that survives updates.
 */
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

// Each test gets its own mkdtemp folder as home, with a private run folder; TearDown deletes the
// whole tree, so tests never share entries.
class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/lumivane-login-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    // The run folder becomes XDG_RUNTIME_DIR for launched entries and is made 0700; the last test
    // finds the started copy's registry under it.
    fs::create_directories(home_ + "/run");
    ::chmod((home_ + "/run").c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(home_); }

  // This matches the XDG_CONFIG_HOME given to launched entries, so the session reads the same
  // folder the item writes to.
  std::string autostart() const { return home_ + "/config/autostart"; }
  std::string read(const std::string& path) const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Starts an entry the way a desktop session does.
  std::unique_ptr<test::ChildProcess> launchEntry(const std::string& entry) const {
    // The environment confines home, config and runtime folders to the temporary home, uses Qt's
    // offscreen platform, points the system bus at a socket path that does not exist, and sets the
    // session bus entry to std::nullopt.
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
  // Enabling over an entry that is already this program's also succeeds.
  EXPECT_EQ(item.setEnabled(true), std::nullopt);

  EXPECT_EQ(item.setEnabled(false), std::nullopt);
  EXPECT_FALSE(fs::exists(item.entryPath()));
  EXPECT_EQ(item.state(), State::notRegistered);
}

// In the [Desktop Entry] group, Hidden=true or X-GNOME-Autostart-enabled=false makes the session
// skip the entry, so state() reports notRegistered; enabling must overwrite the file so that
// state() becomes enabled.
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
  // Hidden=true sits under [Desktop Action x] here, so only the main group counts and the bare
  // name "lumivane" reads as enabled.
  EXPECT_EQ(item.state(), State::enabled);
}

TEST_F(LoginItemTest, AnEntryForAnotherProgramFileNeedsRepairAndEnablingRewritesIt) {
  // The program is created as a real file because one case names it through bin/../bin, which can
  // only be matched to the same file if it exists.
  fs::create_directories(home_ + "/bin");
  const std::string program = home_ + "/bin/lumivane";
  std::ofstream(program) << "#!/bin/sh\n";
  LoginItem item(autostart(), program);
  fs::create_directories(autostart());
  // Each Exec line is paired with whether state() should count it as this program's; needsRepair()
  // is always expected to be the opposite, and an empty Exec is never ours.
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
  // Enabling over an entry for /opt/old rewrites its Exec to this program's path, which clears
  // needsRepair().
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

// An empty autostart folder or an empty program path makes the item unsupported, and enabling it
// then returns a message instead of std::nullopt.
TEST_F(LoginItemTest, FailuresAreReportedForTheUser) {
  EXPECT_EQ(LoginItem("", "/usr/bin/lumivane").state(), State::unsupported);
  EXPECT_EQ(LoginItem(autostart(), "").state(), State::unsupported);
  EXPECT_NE(LoginItem("", "/usr/bin/lumivane").setEnabled(true), std::nullopt);

  // An autostart "folder" that is a file cannot take the entry.
  fs::create_directories(home_ + "/config");
  // The autostart path is a regular file, so creating the entry inside it fails; the message ends
  // with the system's error text and state() stays notRegistered.
  std::ofstream(autostart()) << "not a folder";
  LoginItem item(autostart(), "/usr/bin/lumivane");
  EXPECT_EQ(item.setEnabled(true), "Could not enable Start at Login: Not a directory");
  EXPECT_EQ(item.state(), State::notRegistered);
}

// The folder names hold spaces, both quote kinds, $, backticks, a backslash and shell or glob
// characters, so quoting in the Exec line must survive desktop-entry parsing. For "plain", the
// expected output is "[<home>/bin/plain/lumivane][--login]".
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
    // Disabling after each round removes the entry, so the next folder's item starts with no
    // entry.
    ASSERT_EQ(item.setEnabled(false), std::nullopt);
  }
}

// A per-user layout with two versions, each a script that prints its version when run.
class LoginItemLayoutTest : public LoginItemTest {
 protected:
  // Lays out root/1.0 and root/2.0, each holding a script that prints its version, points
  // "current" at 1.0, and adds a relative link in .local/bin that goes through "current".
  void SetUp() override {
    LoginItemTest::SetUp();
    for (const char* version : {"1.0", "2.0"}) {
      fs::create_directories(root() + "/" + version);
      std::ofstream(program(version)) << "#!/bin/sh\nprintf '[" << version << "]'\n";
      fs::permissions(program(version), fs::perms(0755));
    }
    makeCurrent("1.0");
    // The link install.sh puts on the PATH.
    fs::create_directories(home_ + "/.local/bin");
    // The relative target resolves from .local/bin to .local/lib/lumivane/current/lumivane, so the
    // link follows whichever version is current.
    fs::create_symlink("../lib/lumivane/current/lumivane", home_ + "/.local/bin/lumivane");
  }
  std::string root() const { return home_ + "/.local/lib/lumivane"; }
  std::string program(const std::string& version) const {
    return root() + "/" + version + "/lumivane";
  }
  // What an update does: the link is replaced, the previous folder stays.
  void makeCurrent(const std::string& version) const {
    fs::create_symlink(version, root() + "/current.new");
    fs::rename(root() + "/current.new", root() + "/current");
  }
  void writeEntry(const std::string& exec, const std::string& extra = "") const {
    fs::create_directories(autostart());
    std::ofstream(autostart() + "/lumivane.desktop", std::ios::trunc)
        << "[Desktop Entry]\nType=Application\nExec=" << exec << "\n"
        << extra;
  }
  // The surrounding newlines make the search match a whole Exec line, not a prefix of a longer
  // one.
  std::string execLine(const std::string& program) const {
    return "\nExec=" + program + " --login\n";
  }
};

// Enabling from 1.0 writes the stable root/current/lumivane path instead of the 1.0 folder. After
// the switch to 2.0 the same entry is this program's for both items, and launching it prints
// [2.0].
TEST_F(LoginItemLayoutTest, TheEntryStartsWhicheverVersionIsCurrent) {
  const std::string stable = root() + "/current/lumivane";
  LoginItem first(autostart(), program("1.0"));
  ASSERT_EQ(first.setEnabled(true), std::nullopt);
  EXPECT_NE(read(first.entryPath()).find(execLine(stable)), std::string::npos)
      << read(first.entryPath());

  makeCurrent("2.0");
  LoginItem second(autostart(), program("2.0"));
  EXPECT_EQ(second.state(), State::enabled);
  EXPECT_FALSE(second.needsRepair());
  EXPECT_FALSE(second.pointAtStablePath()) << "already stable";
  EXPECT_EQ(first.state(), State::enabled) << "the old copy, still running, agrees";

  auto session = launchEntry(second.entryPath());
  ASSERT_TRUE(session->waitForExit(20));
  EXPECT_TRUE(session->waitForOutput("[2.0]", 10)) << session->output();

  ASSERT_EQ(second.setEnabled(false), std::nullopt);
  EXPECT_FALSE(fs::exists(second.entryPath()));
}

TEST_F(LoginItemLayoutTest, AnEntryNamingAProgramOfTheLayoutIsOursAndOneVersionsIsMadeStable) {
  makeCurrent("2.0");
  const std::string stable = root() + "/current/lumivane";
  // Each case gives an Exec line and extra lines, the expected state() and needsRepair(), and
  // whether pointAtStablePath() rewrites the entry. Any version folder under the root counts, even
  // one that no longer exists, as long as the file name is the program's.
  struct Case {
    std::string exec;
    std::string extra;
    State state;
    bool needsRepair;
    bool madeStable;
  } cases[] = {
      // Written by an older version, or by this one before it was switched to.
      {program("1.0") + " --login", "", State::enabled, false, true},
      {"\"" + program("2.0") + "\" --login", "", State::enabled, false, true},
      // A version whose folder was removed by hand.
      {root() + "/0.5/lumivane --login", "", State::enabled, false, true},
      {stable + " --login", "", State::enabled, false, false},
      {home_ + "/.local/bin/lumivane --login", "", State::enabled, false, false},
      // Switched off in the session: it stays as the user left it.
      {program("1.0") + " --login", "Hidden=true\n", State::notRegistered, false, false},
      {root() + "/1.0/other --login", "", State::notRegistered, true, false},
      {home_ + "/elsewhere/lumivane --login", "", State::notRegistered, true, false},
  };
  // A fresh entry and a fresh item from 2.0 are made for each case, so one case's rewrite cannot
  // affect the next.
  for (const auto& c : cases) {
    writeEntry(c.exec, c.extra);
    LoginItem item(autostart(), program("2.0"));
    EXPECT_EQ(item.state(), c.state) << c.exec;
    EXPECT_EQ(item.needsRepair(), c.needsRepair) << c.exec;
    // The contents are captured first so that, when pointAtStablePath() reports false, the file is
    // shown to be byte-for-byte unchanged.
    const std::string before = read(item.entryPath());
    EXPECT_EQ(item.pointAtStablePath(), c.madeStable) << c.exec;
    if (c.madeStable) {
      EXPECT_NE(read(item.entryPath()).find(execLine(stable)), std::string::npos) << c.exec;
      EXPECT_EQ(item.state(), State::enabled) << c.exec;
    } else {
      EXPECT_EQ(read(item.entryPath()), before) << c.exec;
    }
  }

  // Turning it on over an older version's entry also makes it stable.
  writeEntry(program("1.0") + " --login");
  LoginItem item(autostart(), program("2.0"));
  ASSERT_EQ(item.setEnabled(true), std::nullopt);
  EXPECT_NE(read(item.entryPath()).find(execLine(stable)), std::string::npos);
}

// Exec lines treat % as the start of a field code, so execArgument doubles each one;
// "/opt/100%u/lumivane" becomes "/opt/100%%u/lumivane".
TEST(LoginItem, PercentSignsAreNotFieldCodes) {
  // GLib looks for the program before it undoes "%%", so no session test covers this path.
  EXPECT_EQ(LoginItem::execArgument("/opt/100%u/lumivane"), "/opt/100%%u/lumivane");
}

// Starts the built executable through its entry and waits for its log line reporting that it was
// started as a login launch.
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
  // The started copy registers under run/lumivane with a file name made only of digits, which is
  // read as its process id; if several exist, the last one listed wins.
  for (const auto& entry : fs::directory_iterator(home_ + "/run/lumivane"))
    if (entry.path().filename().string().find_first_not_of("0123456789") == std::string::npos)
      copy = std::stoi(entry.path().filename().string());
  // SIGTERM lets the copy shut down normally and log "Quitting."; if the expected line never
  // appeared, SIGKILL makes sure it ends.
  if (copy > 0) ::kill(copy, seen ? SIGTERM : SIGKILL);
  EXPECT_TRUE(seen) << session->output();
  EXPECT_TRUE(session->waitForOutput("Launch marked as a login launch from CLI (--login).", 1));
  ASSERT_GT(copy, 0);
  EXPECT_TRUE(session->waitForOutput("Quitting.", 10)) << session->output();
}

}  // namespace
}  // namespace lumivane::linux_platform
