/*
 * Runs this process's one-time start-up. The registry is built from its default directory in the
 * initializer list, before the constructor body runs. The body then does three things in order: it
 * queues the launch-context record onto the Qt event loop, copies settings from the legacy file
 * into the current one, and registers this copy so that the registered older copies are handed to
 * the takeover. The launch-context step is only queued, so it finishes after the constructor has
 * returned.
 */
#include "app/LumivaneApp.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/shell/DefaultsMigration.hpp"
#include "platform/linux/JsonSettingsFile.hpp"
#include "platform/linux/SystemLog.hpp"

namespace lumivane::app {

namespace {

// Seconds since the epoch as a double, keeping the fraction; it is the registration time used to
// tell which copies are older.
double wallClockNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The error sink given to both settings files: it adds a "Lumivane: " prefix and a newline.
void logToStderr(const std::string& line) {
  std::fprintf(stderr, "Lumivane: %s\n", line.c_str());
}

// The session's autostart, seen from the inside: the systemd unit it started us in.
std::optional<std::string> autostartSignal() {
  // Reads the whole cgroup file into one string for LaunchContext to search for the unit name; the
  // match is prefixed so the description names where it came from.
  std::ifstream in("/proc/self/cgroup");
  std::stringstream text;
  text << in.rdbuf();
  if (auto unit = LaunchContext::autostartUnitIn(text.str())) return "systemd unit " + *unit;
  return std::nullopt;
}

}  // namespace

LumivaneApp::LumivaneApp() : registry_(linux_platform::InstanceRegistry::defaultDirectory()) {
  armLaunchContext();
  migrateLegacySettings();
  terminateOlderInstances();
}

void LumivaneApp::armLaunchContext() {
  // A context already marked as a login-item launch needs nothing recorded.
  if (launchContext_.launchedAsLoginItem) return;
  // Queued on the application object, the lambda runs only once the event loop runs; it captures
  // `this`, so this object must still exist at that point.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this] {
        launchContext_.recordLaunch(autostartSignal());
        linux_platform::writeSystemLog("Lumivane: launch context — " +
                                       launchContext_.description() + " (#195)");
      },
      Qt::QueuedConnection);
}

// The legacy settings are the file the legacy domain's name gives, beside our own.
void LumivaneApp::migrateLegacySettings() {
  const std::string current = linux_platform::JsonSettingsFile::defaultPath();
  // For a current file "<dir>/settings.json", the legacy file is "<dir>/<legacyDomain>.json".
  const auto legacyPath = std::filesystem::path(current).parent_path() /
                          (std::string(DefaultsMigration::legacyDomain) + ".json");
  linux_platform::JsonSettingsFile store(current, logToStderr);
  const int copied = DefaultsMigration::migrateIfNeeded(
      store, [&]() -> std::optional<std::map<std::string, SettingsValue>> {
        std::error_code ec;
        // If existence cannot be determined, `ec` is set and this returns false, so the reader
        // reports that there is no legacy file.
        if (!std::filesystem::exists(legacyPath, ec)) return std::nullopt;
        linux_platform::JsonSettingsFile legacy(legacyPath.string(), logToStderr);
        std::map<std::string, SettingsValue> values;
        for (const auto& key : legacy.keys())
          if (auto value = legacy.value(key)) values.emplace(key, *value);
        return values;
      });
  if (copied > 0)
    linux_platform::writeSystemLog("Lumivane: migrated " + std::to_string(copied) +
                                   " settings from legacy " + DefaultsMigration::legacyDomain +
                                   " settings file");
}

void LumivaneApp::terminateOlderInstances() {
  std::string error;
  // The registry reports failure through `error`; the takeover below still runs with whatever list
  // came back.
  const auto older = registry_.registerAndListOlder(wallClockNow(), error);
  if (!error.empty())
    linux_platform::writeSystemLog("Lumivane: single-instance registry unavailable (" + error +
                                   ") — older copies are not terminated (#88)");
  linux_platform::takeOver(older, linux_platform::systemTakeoverOps(registry_));
}

}  // namespace lumivane::app
