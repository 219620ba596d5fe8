/*
 * Keeps the settings as a key-to-value map in memory and mirrors it into one JSON file. The
 * constructor's load() checks the directory and the file, parses the text through parse() and
 * fromJson, and moves a corrupt file aside. set() and remove() update the map under mutex_ and
 * raise changes_ through changed(), and the writer thread in writeLoop() serializes a snapshot and
 * hands it to AtomicFile::write outside the lock. changes_, settled_ and writes_ are shared
 * between callers and the writer through mutex_ and wake_, which flush() and the destructor also
 * wait on. Once keepUntouched_ is set, changed() does nothing, so nothing is written for the rest
 * of the run.
 */
#include "platform/linux/JsonSettingsFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include "platform/linux/AtomicFile.hpp"

namespace lumivane::linux_platform {

namespace {

using json = nlohmann::json;
constexpr const char* kDataKey = "$data";

// "$data", "$$data", ...: the dictionary keys that gain a "$" in the file, so that a dictionary
// whose only key is "$data" is not read back as bytes.
bool isDataKeyForm(std::string_view key) {
  const auto dollars = key.find_first_not_of('$');
  // Needs at least one leading '$', not only '$', and "data" after them: "$data" and "$$data"
  // match, while "data" and "$$" do not.
  return dollars != 0 && dollars != std::string_view::npos && key.substr(dollars) == "data";
}
std::string escapeKey(const std::string& key) {
  return isDataKeyForm(key) ? "$" + key : key;
}
// Files written before the escape hold "$data" only as bytes; "$$data" is an escaped key.
std::string unescapeKey(const std::string& key) {
  return isDataKeyForm(key) && key.starts_with("$$") ? key.substr(1) : key;
}

std::string base64(const Bytes& bytes) {
  // Four characters for each started group of three bytes, e.g. 5 bytes give 4*((5+2)/3) = 8; the
  // result is then trimmed to the length EVP_EncodeBlock reports.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<Bytes> unbase64(const std::string& text) {
  // EVP_DecodeBlock takes only whole four-character groups, so any other length is rejected before
  // decoding.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as data.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  // E.g. "QQ==" decodes to n = 3 with two '=', leaving one byte; an empty string gives empty
  // bytes.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

json toJson(const SettingsValue& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          return json{{kDataKey, base64(v)}};
        } else if constexpr (std::is_same_v<T, SettingsValue::Array>) {
          json a = json::array();
          for (const auto& item : v)
            a.push_back(toJson(item));
          return a;
        } else if constexpr (std::is_same_v<T, SettingsValue::Dictionary>) {
          json o = json::object();
          for (const auto& [k, item] : v)
            o[escapeKey(k)] = toJson(item);
          return o;
        } else {
          // The remaining alternatives of the variant are converted by nlohmann's own
          // constructors.
          return json(v);
        }
      },
      value.storage());
}

std::optional<SettingsValue> fromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return SettingsValue(j.get<bool>());
    case json::value_t::number_integer:
      return SettingsValue(j.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      // A value above INT64_MAX cannot be an int64, so it becomes a double and may lose precision,
      // e.g. 2^64-1 reads back as 2^64.
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return SettingsValue(static_cast<double>(u));
      return SettingsValue(static_cast<std::int64_t>(u));
    }
    case json::value_t::number_float:
      return SettingsValue(j.get<double>());
    case json::value_t::string:
      return SettingsValue(j.get<std::string>());
    case json::value_t::array: {
      SettingsValue::Array a;
      for (const auto& item : j) {
        auto v = fromJson(item);
        // One failed element fails the whole array, and so every enclosing value up to the
        // top-level key that parse then drops.
        if (!v) return std::nullopt;
        a.push_back(std::move(*v));
      }
      return SettingsValue(std::move(a));
    }
    case json::value_t::object: {
      if (j.size() == 1 && j.contains(kDataKey) && j[kDataKey].is_string()) {
        auto bytes = unbase64(j[kDataKey].get<std::string>());
        // Malformed base64 fails the value instead of keeping it as a dictionary.
        if (!bytes) return std::nullopt;
        return SettingsValue(std::move(*bytes));
      }
      SettingsValue::Dictionary d;
      for (const auto& [k, item] : j.items()) {
        auto v = fromJson(item);
        if (!v) return std::nullopt;
        d.emplace(unescapeKey(k), std::move(*v));
      }
      return SettingsValue(std::move(d));
    }
    default:
      return std::nullopt;  // null (a non-finite real), binary, discarded
  }
}

}  // namespace

std::string JsonSettingsFile::defaultPath(const XdgPaths& paths) {
  // The constructor treats this empty path as a run without saving.
  if (paths.configHome.empty()) return {};
  return paths.configHome + "/lumivane/settings.json";
}

JsonSettingsFile::JsonSettingsFile(std::string path, Log log)
    : path_(std::move(path)), log_(std::move(log)) {
  if (path_.empty()) {
    // changed() checks this flag, so changes_ never grows and the writer thread never writes.
    keepUntouched_ = true;
    log_("Settings: the home directory is unknown; using defaults for this run without saving.");
  } else {
    load();
  }
  // Started after load() so the writer sees the loaded values; it idles until the first change.
  writer_ = std::thread([this] { writeLoop(); });
}

JsonSettingsFile::~JsonSettingsFile() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();  // it writes what is pending first
}

void JsonSettingsFile::changed() {
  if (keepUntouched_) return;
  // set() and remove() call this with mutex_ held, so the count moves together with the value
  // change it stands for.
  ++changes_;
  wake_.notify_all();
}

void JsonSettingsFile::writeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || settled_ < changes_; });
    // Only reached once stopping_ is set; while changes are pending the loop keeps writing, so the
    // destructor's join waits for them.
    if (settled_ == changes_) return;  // stopping, nothing pending
    // The latest values, taken in one piece: every change up to here is in this write.
    const std::uint64_t upTo = changes_;
    const std::string text = serialize(values_);
    // The disk write runs unlocked so that callers of set() and value() never wait for it; changes
    // made meanwhile raise changes_ above upTo and cause one more pass that covers them all.
    lock.unlock();
    const bool written = AtomicFile::write(path_, text, 0600);
    // errno is saved right after the write, before logging can change it.
    const int error = errno;
    if (!written)
      log_("Settings: could not write " + path_ + " (" + std::strerror(error) +
           "); the change holds for this run only.");
    lock.lock();
    ++writes_;
    // A failed write still settles its changes, so flush() returns; the next change writes the
    // full map again.
    settled_ = upTo;
    wake_.notify_all();
  }
}

void JsonSettingsFile::flush() {
  std::unique_lock lock(mutex_);
  // With keepUntouched_ set both counters stay at zero, so this returns at once.
  wake_.wait(lock, [this] { return settled_ == changes_; });
}

std::uint64_t JsonSettingsFile::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void JsonSettingsFile::removeLeftoverTemporaryFiles() {
  if (path_.empty()) return;
  const auto file = std::filesystem::path(path_);
  AtomicFile::removeLeftovers(
      file.parent_path().string(),
      [name = file.filename().string()](std::string_view target) { return target == name; });
}

void JsonSettingsFile::load() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Turns off saving for the run and records the reason for refusal().
  auto refuse = [this](std::string why) {
    keepUntouched_ = true;
    log_("Settings: refusing " + path_ + ": " + why +
         "; using defaults for this run without saving.");
    refusal_ = std::move(why);
  };
  auto dir = fs::path(path_).parent_path();
  if (!dir.empty()) {
    // Whoever else can write there could plant pins or switch the passphrase off.
    if (auto why = XdgPaths::makePrivateDirectory(dir.string())) return refuse(*why);
  }

  // O_NOFOLLOW makes a symbolic link fail with ELOOP; O_NONBLOCK keeps a FIFO from blocking the
  // open, and the S_ISREG check below then refuses it.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // No file yet: the store starts empty and the first write creates the file.
  if (fd < 0 && errno == ENOENT) return;
  if (fd < 0 && errno == ELOOP) return refuse("it is a symbolic link");
  struct stat st {};
  // If fstat itself fails, the file is still read and judged by its contents.
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return refuse("it is not a regular file");
    }
    if (st.st_uid != ::geteuid()) {
      ::close(fd);
      return refuse("it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    }
  }
  std::optional<std::map<std::string, SettingsValue>> parsed;
  const char* why = "is not a valid settings file";
  if (fd >= 0) {
    std::string text;
    char buffer[16384];
    ssize_t n;
    // Reads until end of file or a real error, retrying reads cut short by a signal.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // n holds the last read's result, so a negative value means the loop stopped on an error.
    if (n < 0)
      why = "cannot be read";
    else
      parsed = parse(text);
  } else {
    why = "cannot be read";
  }
  if (parsed) {
    values_ = std::move(*parsed);
    return;
  }
  // Never overwrite what we could not read: the user may want it back.
  std::string aside = path_ + ".corrupt-" + std::to_string(std::time(nullptr));
  // E.g. when path.corrupt-T already exists, path.corrupt-T-2, -3 and so on are tried until a name
  // is free.
  for (int n = 2; fs::exists(aside, ec); ++n)
    aside = path_ + ".corrupt-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(n);
  fs::rename(path_, aside, ec);
  if (ec) {
    // The unreadable file is still in place, so saving stays off; refusal_ stays empty because the
    // file was not refused.
    keepUntouched_ = true;
    log_("Settings: " + path_ + " " + why + " and could not be moved aside (" + ec.message() +
         "); using defaults for this run without saving.");
  } else
    log_("Settings: " + path_ + " " + why + "; moved it to " + aside +
         " and started from defaults.");
}

std::string JsonSettingsFile::serialize(const std::map<std::string, SettingsValue>& values) {
  json doc = json::object();
  // Top-level keys are written unescaped, and parse reads them back without unescaping.
  for (const auto& [k, v] : values)
    doc[k] = toJson(v);
  // Indent of two, non-ASCII kept as is, and invalid UTF-8 replaced instead of throwing, so a bad
  // string cannot stop a write.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::map<std::string, SettingsValue>> JsonSettingsFile::parse(
    const std::string& text) {
  // With exceptions off, bad JSON yields a discarded value; that and a non-object top level make
  // load() treat the file as corrupt.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  std::map<std::string, SettingsValue> out;
  for (const auto& [k, item] : doc.items()) {
    // One unreadable value costs only that key.
    if (auto v = fromJson(item)) out.emplace(k, std::move(*v));
  }
  return out;
}

std::optional<SettingsValue> JsonSettingsFile::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void JsonSettingsFile::set(const std::string& key, SettingsValue value) {
  std::lock_guard lock(mutex_);
  // Setting a key to the value it already has still counts as a change and causes a write.
  values_[key] = std::move(value);
  changed();
}

void JsonSettingsFile::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Removing an absent key changes nothing and writes nothing.
  if (values_.erase(key)) changed();
}

std::vector<std::string> JsonSettingsFile::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Keys come out in the map's sorted order.
  for (const auto& [k, v] : values_)
    out.push_back(k);
  return out;
}

}  // namespace lumivane::linux_platform
