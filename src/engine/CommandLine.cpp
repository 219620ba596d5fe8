/*
 * Turns the launch arguments into engine settings and decides whether sharing starts at launch,
 * besides building the help and version texts. parseCommandLineArguments reads the argument list
 * from the system port, applies --edge, --debug, --reset-pins, --login and --recall-key, and only
 * then calls scheduleLaunchAutoStart. That order means the login flag and every other setting are
 * already in place when the start decision is made. That decision comes either straight from
 * --start or, without it, from the launch gate together with the sharing state saved at the last
 * exit.
 */
#include "engine/CommandLine.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/shell/StartupPolicy.hpp"
#include "engine/BuildInfo.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace {

using Arguments = std::vector<std::string>;

// The match is on the whole argument, so "--debug=1" or "--DEBUG" does not count as "--debug".
bool has(const Arguments& args, const std::string& option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

// The argument after the first occurrence of `option`, which is not consumed by it.
std::optional<std::string> valueOf(const Arguments& args, const std::string& option) {
  // For "--edge --debug" the value is "--debug": it matches no edge, so the edge stays as it was,
  // yet debug mode still turns on because the flag is not consumed; a trailing "--edge" yields
  // nothing.
  auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

std::string lowercased(std::string text) {
  // Each char goes through unsigned char because std::tolower needs a value representable as
  // unsigned char; a negative char passed directly would be undefined.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string CommandLine::usage() {
  return "Usage: lumivane [OPTION]...\n"
         "Share one keyboard and mouse across the computers of a local network.\n"
         "\n"
         "  --start            start sharing right after launch\n"
         "  --login            treat this launch as a login launch: sharing resumes if it was "
         "on at the last exit\n"
         "  --edge EDGE        the display edge to start with: Left, Right, Top or Bottom (any "
         "case)\n"
         "  --recall-key KEYS  the hotkey that ends every remote session, e.g. ctrl+opt+k\n"
         "  --debug            debug mode: write a dated log file and relay log lines to peers\n"
         "  --reset-pins       forget the pinned certificates of every trusted peer\n"
         "  --help             show this help and exit\n"
         "  --version          show the version and exit\n";
}

std::string CommandLine::versionLine() {
  return std::string("Lumivane ") + BuildInfo::version() + "\n";
}

// Options are processed in a fixed order, whatever their order on the command line.
void ShareManager::parseCommandLineArguments() {
  const Arguments args = ports_.system.arguments();

  if (auto value = valueOf(args, "--edge")) {
    // Both sides are lowercased, so "RIGHT" and "right" both pick the edge whose raw value is
    // "Right"; a value matching no edge leaves selectedEdge unchanged and logs nothing.
    const std::string wanted = lowercased(*value);
    for (auto edge : kAllEdges) {
      if (lowercased(std::string(rawValue(edge))) != wanted) continue;
      debugLog("Setting startup edge to " + std::string(rawValue(edge)) + " from CLI.");
      layout_.published.selectedEdge.set(edge);
      break;
    }
  }
  if (has(args, "--debug")) {
    debugLog("Debug mode ENABLED from CLI.");
    lifecycle_.published.isDebugMode.set(true);
  }
  if (has(args, "--reset-pins")) resetTrustedPeers();
  if (has(args, "--login")) {
    ports_.launchContext.loginFlag = true;
    debugLog("Launch marked as a login launch from CLI (--login).");
  }
  // A hotkey that fails to parse keeps the current one and logs it, so a typo never clears the
  // recall hotkey.
  if (auto keys = valueOf(args, "--recall-key")) {
    if (auto hotkey = RecallHotkey::parse(*keys)) {
      reclaim_.published.recallHotkey.set(*hotkey);
      debugLog("Recall hotkey set to " + hotkey->displayString() + " from CLI.");
    } else {
      debugLog("Could not parse recall hotkey '" + *keys + "'. Using " +
               reclaim_.published.recallHotkey.get().displayString() + ".");
    }
  }
  scheduleLaunchAutoStart(has(args, "--start"));
}

void ShareManager::scheduleLaunchAutoStart(bool cliStart) {
  // start() is posted to the loop rather than called here, so it runs after parsing has returned;
  // this path skips the launch gate and the saved-state check altogether.
  if (cliStart) {
    debugLog("Auto-start ENABLED from CLI.");
    ports_.loop.post(weakly([this] { start(); }));
    return;
  }
  ports_.launchGate.run(weakly([this] {
    const LaunchContext& context = ports_.launchContext;
    debugLog("Launch context: " + context.description() + "; sharing was " +
             (lifecycle_.sharingActiveAtLaunch ? "ACTIVE" : "off") + " at last exit (#195/#198).");
    // The first argument is false because the --start case has already returned above; only a
    // login launch with sharing active at the last exit restores sharing.
    if (StartupPolicy::shouldStartSharing(false, context.isLoginLaunch(),
                                          lifecycle_.sharingActiveAtLaunch)) {
      debugLog("Restoring sharing: active at last exit and this is a login launch (#198).");
      start();
    }
  }));
}

}  // namespace lumivane
