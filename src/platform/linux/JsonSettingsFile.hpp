#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/XdgPaths.hpp"
#include "ports/SettingsStore.hpp"

namespace lumivane::linux_platform {

// The settings store as one JSON file, replaced atomically (temporary file in the same
// directory, fsync, rename, fsync of the directory), so a crash leaves either the old or the
// new file, never a torn one. The file and its directory are private to the user: a directory
// another user owns or may write to is refused, and so is a file that is not ours.
//
// The values in memory are the truth; a writer thread of its own writes the latest of them
// after each change, in order, so a burst of changes costs a few writes and the caller never
// waits for the disk. Destroying the store writes what is still pending.
class JsonSettingsFile final : public SettingsStore {
 public:
  // Called from the writer thread too.
  using Log = std::function<void(const std::string&)>;

  // <config home>/lumivane/settings.json; empty when the home is unknown.
  static std::string defaultPath(const XdgPaths& paths = XdgPaths::current());

  // Loads the file. An unreadable or corrupt file is moved aside (with a log line) and the
  // store starts empty: the defaults apply and the bad file is kept for the user.
  JsonSettingsFile(std::string path, Log log);
  ~JsonSettingsFile() override;
  JsonSettingsFile(const JsonSettingsFile&) = delete;
  JsonSettingsFile& operator=(const JsonSettingsFile&) = delete;

  std::optional<SettingsValue> value(const std::string& key) const override;
  void set(const std::string& key, SettingsValue value) override;
  void remove(const std::string& key) override;
  std::vector<std::string> keys() const override;

  const std::string& path() const { return path_; }
  // Why the file's folder or the file itself was refused (then nothing is read or written).
  const std::optional<std::string>& refusal() const { return refusal_; }

  // Waits until every change made so far is on disk (or its write failed).
  void flush();
  // Files written since opening.
  std::uint64_t writeCount() const;

  // Removes what interrupted writes left beside the file. Opening never does: an older copy
  // still running may be about to rename its write into place. Called once the takeover of
  // older copies is over.
  void removeLeftoverTemporaryFiles();

  // The JSON forms, exposed so that they can be tested without files. Bytes are written as
  // {"$data": "<base64>"}, the only JSON object form that is not a dictionary; a dictionary key
  // "$data" (or "$$data", ...) is written with one more "$", so no dictionary reads as bytes.
  static std::string serialize(const std::map<std::string, SettingsValue>& values);
  static std::optional<std::map<std::string, SettingsValue>> parse(const std::string& text);

 private:
  void load();
  // Marks the values changed; the writer takes it from there. Holds mutex_.
  void changed();
  void writeLoop();

  std::string path_;
  Log log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, SettingsValue> values_;
  bool keepUntouched_ = false;  // a bad file we could not move aside is never overwritten
  std::optional<std::string> refusal_;
  std::uint64_t changes_ = 0;  // changes made so far
  std::uint64_t settled_ = 0;  // changes whose write is over
  std::uint64_t writes_ = 0;
  bool stopping_ = false;
  std::thread writer_;  // last: it starts once everything above exists
};

}  // namespace lumivane::linux_platform
