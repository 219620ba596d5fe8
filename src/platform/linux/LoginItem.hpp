#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/shell/StartupPolicy.hpp"
#include "platform/linux/XdgPaths.hpp"
#include "ports/LoginItems.hpp"

namespace lumivane::linux_platform {

// "Start at Login" as an XDG autostart entry, lumivane.desktop in the user's autostart
// folder, whose command passes "--login" so that the copy started by the session knows it.
// An entry that starts another program file (this one was moved or reinstalled elsewhere)
// does not start us: it counts as not registered, and enabling rewrites it.
//
// A program that runs from a per-user layout (<root>/<version>/lumivane beside the link
// <root>/current) is registered as <root>/current/lumivane: an update switches that link and
// keeps the previous version's folder, so an entry naming the version folder would go on
// starting the old version at every login. An entry naming any program of the same layout
// is ours.
class LoginItem final : public LoginItems {
 public:
  using State = StartupPolicy::LoginItemState;

  // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart; empty when neither is known.
  static std::string defaultAutostartDirectory(const XdgPaths& paths = XdgPaths::current());
  // The running program, from /proc/self/exe; empty when it cannot be read.
  static std::string currentExecutable();

  // `executable` is the running program; the entry starts it, or the layout's stable path.
  LoginItem(std::string autostartDirectory, std::string executable);

  // Enabled while our entry exists, starts this program and the session has not been told to
  // skip it.
  State state() const override;
  // Registers or withdraws the entry; an error text for the user when that failed.
  std::optional<std::string> setEnabled(bool enabled) override;
  // Our entry exists but starts another program file.
  bool needsRepair() const;
  // Rewrites an entry that the session runs and that names one version of our layout (one
  // written by an older version) to name the stable path; true when it did.
  bool pointAtStablePath();
  // What a new entry starts.
  const std::string& program() const { return program_; }

  std::string entryPath() const;

  // The entry's text, and the Exec quoting of one argument it relies on.
  static std::string desktopEntry(const std::string& executable);
  static std::string execArgument(std::string_view argument);
  // The program an entry's Exec value starts (its first argument, unquoted); empty when the
  // value has none.
  static std::string execProgram(std::string_view execValue);
  // Whether an entry with this Exec value starts `executable`.
  static bool startsProgram(std::string_view execValue, const std::string& executable);

 private:
  bool startsUs(std::string_view execValue) const;
  // Whether `program` is <root>/<version>/lumivane of our layout, "current" included.
  bool isInLayout(const std::string& program) const;

  std::string directory_;
  std::string executable_;
  std::optional<std::string> layoutRoot_;
  std::string program_;
};

}  // namespace lumivane::linux_platform
