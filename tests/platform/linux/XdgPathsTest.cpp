/*
 * Checks XdgPaths::resolve, which derives the home, configuration, data, cache, state and runtime
 * folders from environment variables, taking the home from the password entry when HOME is missing
 * or relative. resolveWith supplies a map in place of the environment and fixes the host name at
 * "box". The program's own files are then checked to live under those folders, and with no home at
 * all each consumer (settings, keystore, autostart, instance registry, control socket) must work
 * or fail without falling back to a shared folder.
 */
#include "platform/linux/XdgPaths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/linux/ControlClient.hpp"
#include "platform/linux/FileKeystore.hpp"
#include "platform/linux/JsonSettingsFile.hpp"
#include "platform/linux/LoginItem.hpp"
#include "platform/linux/SingleInstance.hpp"

namespace lumivane::linux_platform {
namespace {

// The getter returns nullptr for names absent from the map, as getenv would; the pointers it hands
// out point into the map, which outlives the call.
XdgPaths resolveWith(const std::map<std::string, std::string>& variables,
                     std::optional<std::string> passwdHome = std::nullopt) {
  return XdgPaths::resolve(
      [&](const char* name) -> const char* {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
      },
      passwdHome, "box");
}

TEST(XdgPaths, EachFolderFollowsItsVariableOrElseTheHome) {
  // expected lists home, configuration, data, cache, runtime, host and state in that order; HOME
  // wins over the password entry, and the runtime folder stays empty when its variable is unset or
  // relative.
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::optional<std::string> passwdHome;
    XdgPaths expected;
  } cases[] = {
      {"homeOnly",
       {{"HOME", "/home/u"}},
       "/elsewhere",
       {"/home/u", "/home/u/.config", "/home/u/.local/share", "/home/u/.cache", std::nullopt, "box",
        "/home/u/.local/state"}},
      {"everyVariable",
       {{"HOME", "/home/u"},
        {"XDG_CONFIG_HOME", "/c"},
        {"XDG_DATA_HOME", "/d"},
        {"XDG_CACHE_HOME", "/k"},
        {"XDG_STATE_HOME", "/s"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       std::nullopt,
       {"/home/u", "/c", "/d", "/k", "/run/user/1000", "box", "/s"}},
      // Relative values are not paths the base directory rules accept.
      {"relativeValuesIgnored",
       {{"HOME", "/home/u"},
        {"XDG_CONFIG_HOME", "conf"},
        {"XDG_DATA_HOME", ""},
        {"XDG_STATE_HOME", "state"},
        {"XDG_RUNTIME_DIR", "run"}},
       std::nullopt,
       {"/home/u", "/home/u/.config", "/home/u/.local/share", "/home/u/.cache", std::nullopt, "box",
        "/home/u/.local/state"}},
      {"noHomeVariableUsesThePasswordEntry",
       {},
       "/var/lib/u",
       {"/var/lib/u", "/var/lib/u/.config", "/var/lib/u/.local/share", "/var/lib/u/.cache",
        std::nullopt, "box", "/var/lib/u/.local/state"}},
      {"relativeHomeUsesThePasswordEntry",
       {{"HOME", "u"}},
       "/var/lib/u",
       {"/var/lib/u", "/var/lib/u/.config", "/var/lib/u/.local/share", "/var/lib/u/.cache",
        std::nullopt, "box", "/var/lib/u/.local/state"}},
      // Never a shared folder in its place.
      {"noHomeAtAll", {}, std::nullopt, {"", "", "", "", std::nullopt, "box", ""}},
  };
  // SCOPED_TRACE labels each failure with the case name; the host field is not compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paths = resolveWith(c.variables, c.passwdHome);
    EXPECT_EQ(paths.home, c.expected.home);
    EXPECT_EQ(paths.configHome, c.expected.configHome);
    EXPECT_EQ(paths.dataHome, c.expected.dataHome);
    EXPECT_EQ(paths.cacheHome, c.expected.cacheHome);
    EXPECT_EQ(paths.runtimeDir, c.expected.runtimeDir);
    EXPECT_EQ(paths.stateHome, c.expected.stateHome);
  }
}

TEST(XdgPaths, TheProgramsFilesLiveUnderThem) {
  const auto paths = resolveWith({{"HOME", "/home/u"}, {"XDG_RUNTIME_DIR", "/run/user/7"}});
  // With only HOME set, each path is built below the default folders of that home.
  EXPECT_EQ(JsonSettingsFile::defaultPath(paths), "/home/u/.config/lumivane/settings.json");
  EXPECT_EQ(FileKeystore::defaultDirectory(paths), "/home/u/.local/share/lumivane/keystore");
  EXPECT_EQ(LoginItem::defaultAutostartDirectory(paths), "/home/u/.config/autostart");
  // With a runtime directory, the instance registry lives there.
  EXPECT_EQ(InstanceRegistry::defaultDirectory(paths), "/run/user/7/lumivane");
  // Without a runtime directory: a private folder per host, since a home may be shared.
  EXPECT_EQ(InstanceRegistry::defaultDirectory(resolveWith({{"HOME", "/home/u"}})),
            "/home/u/.cache/lumivane/instances-box");
}

TEST(XdgPaths, WithoutAHomeNothingFallsBackToASharedFolder) {
  // Neither HOME nor a password entry: every folder resolves to an empty string.
  const auto paths = resolveWith({});
  EXPECT_EQ(JsonSettingsFile::defaultPath(paths), "");
  EXPECT_EQ(FileKeystore::defaultDirectory(paths), "");
  EXPECT_EQ(LoginItem::defaultAutostartDirectory(paths), "");
  EXPECT_EQ(InstanceRegistry::defaultDirectory(paths), "");

  // The control client gets no socket path and an error, rather than a folder outside the home.
  auto control = ControlClient::locateIn(nullptr, paths.hostCacheDirectory("control-"), false);
  EXPECT_FALSE(control.path);
  EXPECT_NE(control.error, "");

  std::vector<std::string> log;
  // An empty path means the settings live in memory only; the single log line tells the user
  // nothing is saved.
  JsonSettingsFile settings("", [&](const std::string& line) { log.push_back(line); });
  settings.set("key", true);  // kept for the run, written nowhere
  EXPECT_EQ(settings.value("key"), SettingsValue(true));
  EXPECT_EQ(log, std::vector<std::string>{"Settings: the home directory is unknown; using "
                                          "defaults for this run without saving."});

  InstanceRegistry registry("");
  std::string error;
  // With an empty directory the registry lists no older copies and reports an error instead of
  // registering somewhere shared.
  EXPECT_TRUE(registry.registerAndListOlder(1.0, error).empty());
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace lumivane::linux_platform
