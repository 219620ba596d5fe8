/*
 * Tests the Secret Service password store against a private dbus-daemon session bus that SetUp
 * starts for each test, with gnome-keyring-daemon added only by tests that call startKeyring().
 * SetUp writes a bus configuration into the temporary home, waits for the daemon to print its
 * address and points DBUS_SESSION_BUS_ADDRESS at it. Fixture members are destroyed in reverse
 * declaration order: stores and probe go before the keyring, and the saved environment is restored
 * before the bus stops and the home is removed. The tests cover falling back to the file keystore,
 * add/update/delete semantics, migrating a legacy passphrase, and surviving a service or bus that
 * disappears.
 */
#include "platform/linux/SecretServicePasswords.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "engine/PskStore.hpp"
#include "platform/linux/FileKeystore.hpp"
#include "platform/sim/MemorySettingsStore.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using linux_platform::SecretServicePasswords;
using test::ChildProcess;
using ::testing::HasSubstr;

// Absolute paths; a test is skipped when its tool is absent.
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";
constexpr const char* kGdbus = "/usr/bin/gdbus";

// Copies the string's raw bytes, so UTF-8 text and trailing spaces are compared exactly.
Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  // The old value is saved before changing it; a null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous_)
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty optional means the variable was unset, not set to an empty string.
  std::optional<std::string> previous_;
};

// A session bus of this test's own (no services to activate), this process connected to it,
// and on demand a GNOME Keyring on it whose login keyring is unlocked with a known password.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kDbusDaemon, X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    // A private 0700 directory, later used as the daemon's XDG_RUNTIME_DIR.
    ASSERT_EQ(::mkdir(home.file("run").c_str(), 0700), 0);
    const std::string socket = home.file("bus");
    // A session bus on a socket in the temporary home with EXTERNAL authentication and a policy
    // allowing every send and name; it lists no services, so nothing is activated.
    std::ofstream(home.file("bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // --print-address=1 writes the address to stdout; seeing it there within 10 s counts as the
    // bus being ready.
    bus = std::make_unique<ChildProcess>(
        std::vector<std::string>{kDbusDaemon, "--config-file=" + home.file("bus.conf"), "--nofork",
                                 "--print-address=1"},
        std::map<std::string, std::optional<std::string>>{});
    address = "unix:path=" + socket;
    ASSERT_TRUE(bus->waitForOutput(address, 10)) << bus->output();
    // Set only after the bus answers, so a failed SetUp leaves the variable untouched.
    busEnv = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  }

  // A fatal assertion here returns only from this helper, which is why tests wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void startKeyring() {
    if (::access(kKeyringDaemon, X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
    if (::access(kGdbus, X_OK) != 0) GTEST_SKIP() << "gdbus is not installed";
    // The password arrives on standard input; exec keeps the daemon's process id ours to end.
    std::ofstream(home.file("password")) << "lumivane-test";
    // The environment keeps the daemon on the private bus and its files in the temporary home.
    keyring = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 std::string("exec ") + kKeyringDaemon +
                                     " --foreground --unlock --components=secrets < " +
                                     home.file("password")},
        std::map<std::string, std::optional<std::string>>{{"DBUS_SESSION_BUS_ADDRESS", address},
                                                          {"HOME", home.path()},
                                                          {"XDG_DATA_HOME", home.file("data")},
                                                          {"XDG_CONFIG_HOME", home.file("config")},
                                                          {"XDG_RUNTIME_DIR", home.file("run")}});
    // started() only says the process was launched; readiness is checked next.
    ASSERT_TRUE(keyring->started());
    // Ready once it owns its name on the bus.
    ChildProcess named({kGdbus, "wait", "--session", "--timeout", "20", "org.freedesktop.secrets"},
                       {{"DBUS_SESSION_BUS_ADDRESS", address}});
    // gdbus gives up after its own 20 s, so 25 s leaves room for it to report.
    const auto status = named.waitForExit(25);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << named.output() << "\n"
                                                                           << keyring->output();
    // Opening once proves the store can reach the service; probe stays open until the fixture
    // ends.
    probe = SecretServicePasswords::open(logLine, &whyNot);
    ASSERT_TRUE(probe) << whyNot << "\n" << keyring->output();
  }

  std::unique_ptr<SecretServicePasswords> open() {
    auto store = SecretServicePasswords::open(logLine, &whyNot);
    // EXPECT rather than ASSERT so it can return the pointer; callers assert on the result.
    EXPECT_TRUE(store) << whyNot;
    return store;
  }

  testing::TempDir home;
  std::unique_ptr<ChildProcess> bus;
  std::string address;
  std::unique_ptr<ScopedEnv> busEnv;
  std::unique_ptr<ChildProcess> keyring;
  std::unique_ptr<SecretServicePasswords> probe;
  std::string whyNot;
  std::vector<std::string> log;
  // Collects every line the store logs so tests can check them.
  SecretServicePasswords::Log logLine = [this](const std::string& line) { log.push_back(line); };
};

TEST_F(SecretServiceTest, WithoutOneThePassphraseGoesToTheFileKeystore) {
  linux_platform::FileKeystore files(home.file("keystore"), logLine);

  // The bus runs but no keyring owns the Secret Service name, so the file keystore is chosen.
  auto choice = linux_platform::choosePasswordStore(files, logLine);
  EXPECT_EQ(choice.store, &files);
  EXPECT_FALSE(choice.secretService);
  EXPECT_THAT(log, ::testing::Contains(
                       "Passphrase store: the file keystore — the session bus offers no Secret "
                       "Service."));
  // PskStore keeps the passphrase under service com.lumivane.psk, account passphrase.
  ASSERT_EQ(PskStore::save(*choice.store, "open sesame"), KeystoreStatus::success);
  EXPECT_EQ(files.copyPassword("com.lumivane.psk", "passphrase").secret, bytesOf("open sesame"));

  // No session bus at all.
  bus.reset();
  // With the bus stopped, DBUS_SESSION_BUS_ADDRESS and DISPLAY unset and an empty runtime
  // directory, no session bus can be found; these locals restore before the fixture's busEnv does.
  ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv noDisplay("DISPLAY", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", home.file("run").c_str());
  log.clear();
  choice = linux_platform::choosePasswordStore(files, logLine);
  EXPECT_EQ(choice.store, &files);
  // Exactly one line is logged for the no-bus case.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], HasSubstr("Passphrase store: the file keystore — no session bus ("));
}

TEST_F(SecretServiceTest, KeepsGenericPasswordsByServiceAndAccount) {
  ASSERT_NO_FATAL_FAILURE(startKeyring());
  auto store = open();
  ASSERT_TRUE(store);
  const std::string svc = "com.lumivane.test";

  // Update and delete of a missing item report notFound rather than creating or succeeding.
  EXPECT_EQ(store->copyPassword(svc, "acct").status, KeystoreStatus::notFound);
  EXPECT_EQ(store->updatePassword(svc, "acct", bytesOf("x")), KeystoreStatus::notFound);
  EXPECT_EQ(store->deletePassword(svc, "acct"), KeystoreStatus::notFound);
  EXPECT_EQ(store->addPassword(svc, "acct", bytesOf("caf\u00e9 ")), KeystoreStatus::success);
  // Adding an existing service and account pair is refused; the pairs that follow differ in one
  // part and are separate items.
  EXPECT_EQ(store->addPassword(svc, "acct", bytesOf("other")), KeystoreStatus::duplicateItem);
  EXPECT_EQ(store->addPassword(svc, "second", bytesOf("two")), KeystoreStatus::success);
  EXPECT_EQ(store->addPassword("com.lumivane.else", "acct", bytesOf("three")),
            KeystoreStatus::success);
  EXPECT_EQ(store->copyPassword(svc, "acct").secret, bytesOf("caf\u00e9 "));

  EXPECT_EQ(store->updatePassword(svc, "acct", bytesOf("changed")), KeystoreStatus::success);
  // Another connection (another process would do the same) reads what was stored.
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->copyPassword(svc, "acct").secret, bytesOf("changed"));
  EXPECT_EQ(again->copyPassword(svc, "second").secret, bytesOf("two"));
  EXPECT_EQ(again->copyPassword("com.lumivane.else", "acct").secret, bytesOf("three"));

  EXPECT_EQ(again->deletePassword(svc, "acct"), KeystoreStatus::success);
  // A delete through one connection is seen through the other, and only that item goes.
  EXPECT_EQ(store->copyPassword(svc, "acct").status, KeystoreStatus::notFound);
  EXPECT_EQ(store->copyPassword(svc, "second").secret, bytesOf("two"));
  // The message reads log.front() only when the log is not empty.
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(SecretServiceTest, TakesOverTheLegacyPassphraseWhenTheDesktopOffersOne) {
  ASSERT_NO_FATAL_FAILURE(startKeyring());
  linux_platform::FileKeystore files(home.file("keystore"), logLine);
  auto choice = linux_platform::choosePasswordStore(files, logLine);
  ASSERT_TRUE(choice.secretService);
  EXPECT_EQ(choice.store, choice.secretService.get());
  EXPECT_THAT(log, ::testing::Contains("Passphrase store: the desktop's Secret Service."));

  sim::MemorySettingsStore settings;
  settings.set("pskPassphrase", std::string("old secret "));
  // Loading moves the old settings value into the Secret Service and removes it from settings; the
  // file keystore stays empty.
  auto loaded = PskStore::load(settings, *choice.store);
  EXPECT_EQ(loaded.passphrase, "old secret ");
  EXPECT_FALSE(settings.contains("pskPassphrase"));
  EXPECT_EQ(files.copyPassword("com.lumivane.psk", "passphrase").status, KeystoreStatus::notFound);

  auto next = open();
  ASSERT_TRUE(next);
  EXPECT_EQ(PskStore::load(settings, *next).passphrase, "old secret ");
  // An empty passphrase saves successfully and reads back as empty.
  EXPECT_EQ(PskStore::save(*next, ""), KeystoreStatus::success);
  EXPECT_EQ(PskStore::load(settings, *choice.store).passphrase, "");
}

TEST_F(SecretServiceTest, AServiceOrBusThatGoesAwayFailsCallsButNotTheProcess) {
  ASSERT_NO_FATAL_FAILURE(startKeyring());
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_EQ(store->addPassword("svc", "acct", bytesOf("pw")), KeystoreStatus::success);

  // The shared session connection the store talks over: its closing is what GLib would end
  // the process on.
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  bool closed = false;
  g_signal_connect(shared, "closed",
                   G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                   }),
                   &closed);

  // With the keyring gone but the bus still up, calls report notAvailable.
  keyring.reset();
  EXPECT_EQ(store->copyPassword("svc", "acct").status, KeystoreStatus::notAvailable);
  EXPECT_EQ(store->addPassword("svc", "acct", bytesOf("pw")), KeystoreStatus::notAvailable);

  probe.reset();
  // Stopping the daemon closes every connection to it, including the shared one.
  bus.reset();
  auto read = store->copyPassword("svc", "acct");
  EXPECT_NE(read.status, KeystoreStatus::success);
  // GLib would end the process here as the shared connection closes, had the store not asked
  // it not to.
  const auto until = std::chrono::steady_clock::now() + 10s;
  // A 20 ms timer makes the blocking iteration wake often enough to check the 10 s deadline.
  GSourceFunc keepWaking = [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; };
  const guint wake = g_timeout_add(20, keepWaking, nullptr);
  while (!closed && std::chrono::steady_clock::now() < until)
    g_main_context_iteration(nullptr, TRUE);
  // The timer and the handler are removed before leaving, because the handler points at the local
  // flag.
  g_source_remove(wake);
  EXPECT_TRUE(closed) << "the connection never reported its end";
  g_signal_handlers_disconnect_by_data(shared, &closed);
  g_object_unref(shared);
  // After the connection closed, calls still return a failure instead of ending the process.
  EXPECT_NE(store->deletePassword("svc", "acct"), KeystoreStatus::success);
}

}  // namespace
}  // namespace lumivane
