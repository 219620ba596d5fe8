#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivane {

// How this process was launched: by the user, or by the desktop session at login. A login
// launch resumes sharing when it was on at the last exit.
struct LaunchContext {
  // Set by "--login": treat this launch as a login launch.
  bool loginFlag = false;
  // Absent until the launch has been examined; then whether the session's autostart ran us.
  std::optional<bool> launchedAsLoginItem;
  // Which signal showed the login launch.
  std::optional<std::string> matchedVia;

  bool isLoginLaunch() const { return loginFlag || launchedAsLoginItem.value_or(false); }

  // For the log: what was seen, then " -> " and the verdict.
  std::string description() const;

  // Records the outcome of examining the launch, once: `via` names the signal that marked it
  // as a login launch, absent when there was none. Later calls change nothing.
  void recordLaunch(std::optional<std::string> via);

  // The autostart unit that systemd made from the session's autostart entry of this program
  // ("app-lumivane@autostart.service"), if the process's control group (the text of
  // /proc/self/cgroup) lies in one. Only the session's autostart creates such units.
  static std::optional<std::string> autostartUnitIn(std::string_view cgroupText);
};

}  // namespace lumivane
