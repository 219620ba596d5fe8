#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/linux/XdgPaths.hpp"
#include "ports/SettingsStore.hpp"

namespace lumivane::linux_platform {

// The settings store as one JSON file, replaced atomically on every change (temporary file in
// the same directory, fsync, rename, fsync of the directory), so a crash leaves either the old
// or the new file, never a torn one. The file and its directory are private to the user.
class JsonSettingsFile final : public SettingsStore {
 public:
  using Log = std::function<void(const std::string&)>;

  // <config home>/lumivane/settings.json; empty when the home is unknown.
  static std::string defaultPath(const XdgPaths& paths = XdgPaths::current());

  // Loads the file. An unreadable or corrupt file is moved aside (with a log line) and the
  // store starts empty: the defaults apply and the bad file is kept for the user.
  JsonSettingsFile(std::string path, Log log);

  std::optional<SettingsValue> value(const std::string& key) const override;
  void set(const std::string& key, SettingsValue value) override;
  void remove(const std::string& key) override;
  std::vector<std::string> keys() const override;

  const std::string& path() const { return path_; }

  // Removes what interrupted writes left beside the file. Opening never does: an older copy
  // still running may be about to rename its write into place. Called once the takeover of
  // older copies is over.
  void removeLeftoverTemporaryFiles();

  // The JSON forms, exposed so that they can be tested without files. Bytes are written as
  // {"$data": "<base64>"}, the only JSON object form that is not a dictionary.
  static std::string serialize(const std::map<std::string, SettingsValue>& values);
  static std::optional<std::map<std::string, SettingsValue>> parse(const std::string& text);

 private:
  void load();
  bool save();

  std::string path_;
  Log log_;
  mutable std::mutex mutex_;
  std::map<std::string, SettingsValue> values_;
  bool keepUntouched_ = false;  // a bad file we could not move aside is never overwritten
};

}  // namespace lumivane::linux_platform
