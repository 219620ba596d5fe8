/*
 * Tests LaunchContext, which decides whether this run is a login launch. It combines a --login
 * flag with a login-item verdict recorded once from the launch event. description() spells out
 * what was seen and the verdict. autostartUnitIn scans /proc-style cgroup text for this app's
 * autostart unit name.
 */
#include "core/shell/LaunchContext.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

// A login launch is reported when the flag is set or the launch event marked a login item. An
// unseen event reads "not yet seen", and an unknown match source reads "unknown".
TEST(LaunchContext, DescribesWhatWasSeenAndTheVerdict) {
  struct Case {
    bool loginFlag;
    std::optional<bool> launchedAsLoginItem;
    std::optional<std::string> matchedVia;
    const char* description;
    bool login;
  } cases[] = {
      {false, std::nullopt, std::nullopt, "launch event not yet seen -> manual launch", false},
      {false, false, std::nullopt, "no login-item autostart -> manual launch", false},
      {true, false, std::nullopt, "--login flag, no login-item autostart -> LOGIN launch", true},
      {true, std::nullopt, std::nullopt, "--login flag, launch event not yet seen -> LOGIN launch",
       true},
      {false, true, "systemd unit app-lumivane@autostart.service",
       "login-item autostart via systemd unit app-lumivane@autostart.service -> LOGIN launch",
       true},
      {false, true, std::nullopt, "login-item autostart via unknown -> LOGIN launch", true},
  };
  for (const auto& c : cases) {
    LaunchContext context{c.loginFlag, c.launchedAsLoginItem, c.matchedVia};
    EXPECT_EQ(context.description(), c.description);
    EXPECT_EQ(context.isLoginLaunch(), c.login) << c.description;
  }
}

// Only the first recordLaunch counts: the later call with a unit name changes neither the verdict
// nor matchedVia.
TEST(LaunchContext, TheLaunchIsRecordedOnce) {
  LaunchContext context;
  context.recordLaunch(std::nullopt);
  context.recordLaunch("systemd unit app-lumivane@autostart.service");
  EXPECT_EQ(context.launchedAsLoginItem, false);
  EXPECT_FALSE(context.matchedVia);
  EXPECT_EQ(context.description(), "no login-item autostart -> manual launch");
}

// Only units named app-lumivane or app-com.lumivane.Lumivane followed by "@autostart.service"
// match, on any cgroup v1 or v2 line, with or without a trailing newline. Other apps' units,
// non-autostart instances, an empty app name, and text without colons give nullopt.
TEST(LaunchContext, FindsOurAutostartUnitInTheControlGroup) {
  struct Case {
    const char* cgroup;
    std::optional<std::string> unit;
  } cases[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-lumivane@autostart.service\n",
       "app-lumivane@autostart.service"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-com.lumivane.Lumivane@autostart.service",
       "app-com.lumivane.Lumivane@autostart.service"},
      // cgroup v1: one line per hierarchy
      {"12:pids:/user.slice\n1:name=systemd:/user.slice/user@1000.service/app.slice/"
       "app-lumivane@autostart.service\n",
       "app-lumivane@autostart.service"},
      // started from a terminal, or by some other program's autostart unit
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-org.gnome.Terminal.slice/vte-spawn-1.scope\n",
       std::nullopt},
      {"0::/user.slice/user@1000.service/app.slice/app-ulauncher@autostart.service\n",
       std::nullopt},
      {"0::/user.slice/user@1000.service/app.slice/app-lumivane@1.service\n", std::nullopt},
      {"0::/app-@autostart.service\n", std::nullopt},
      {"", std::nullopt},
      {"garbage without colons\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LaunchContext::autostartUnitIn(c.cgroup), c.unit) << c.cgroup;
}

}  // namespace
}  // namespace lumivane
