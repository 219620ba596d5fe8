#include "platform/linux/JsonSettingsFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include <openssl/evp.h>

namespace lumivane::linux_platform {

namespace {

using json = nlohmann::json;
constexpr const char* kDataKey = "$data";

std::string base64(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<Bytes> unbase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as data.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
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
          for (const auto& item : v) a.push_back(toJson(item));
          return a;
        } else if constexpr (std::is_same_v<T, SettingsValue::Dictionary>) {
          json o = json::object();
          for (const auto& [k, item] : v) o[k] = toJson(item);
          return o;
        } else {
          return json(v);
        }
      },
      value.storage());
}

std::optional<SettingsValue> fromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean: return SettingsValue(j.get<bool>());
    case json::value_t::number_integer: return SettingsValue(j.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return SettingsValue(static_cast<double>(u));
      return SettingsValue(static_cast<std::int64_t>(u));
    }
    case json::value_t::number_float: return SettingsValue(j.get<double>());
    case json::value_t::string: return SettingsValue(j.get<std::string>());
    case json::value_t::array: {
      SettingsValue::Array a;
      for (const auto& item : j) {
        auto v = fromJson(item);
        if (!v) return std::nullopt;
        a.push_back(std::move(*v));
      }
      return SettingsValue(std::move(a));
    }
    case json::value_t::object: {
      if (j.size() == 1 && j.contains(kDataKey) && j[kDataKey].is_string()) {
        auto bytes = unbase64(j[kDataKey].get<std::string>());
        if (!bytes) return std::nullopt;
        return SettingsValue(std::move(*bytes));
      }
      SettingsValue::Dictionary d;
      for (const auto& [k, item] : j.items()) {
        auto v = fromJson(item);
        if (!v) return std::nullopt;
        d.emplace(k, std::move(*v));
      }
      return SettingsValue(std::move(d));
    }
    default: return std::nullopt;  // null (a non-finite real), binary, discarded
  }
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/tmp";
}

bool fsyncDirectoryOf(const std::string& path) {
  auto dir = std::filesystem::path(path).parent_path();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& contents, unsigned mode) {
  std::string tmpl = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  const char* p = contents.data();
  std::size_t left = contents.size();
  while (ok && left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  int savedErrno = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    savedErrno = errno;
    ::unlink(tmpl.c_str());
    errno = savedErrno;
    return false;
  }
  fsyncDirectoryOf(path);
  return true;
}

std::string JsonSettingsFile::defaultPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = (xdg && *xdg == '/') ? xdg : homeDirectory() + "/.config";
  return base + "/lumivane/settings.json";
}

JsonSettingsFile::JsonSettingsFile(std::string path, Log log)
    : path_(std::move(path)), log_(std::move(log)) {
  load();
}

void JsonSettingsFile::load() {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto dir = fs::path(path_).parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    // Temporary files of a write that was cut short.
    const std::string stem = fs::path(path_).filename().string() + ".tmp-";
    for (const auto& entry : fs::directory_iterator(dir, ec))
      if (entry.path().filename().string().rfind(stem, 0) == 0) fs::remove(entry.path(), ec);
  }

  if (!fs::exists(path_, ec)) return;
  std::ifstream in(path_, std::ios::binary);
  std::optional<std::map<std::string, SettingsValue>> parsed;
  const char* why = "is not a valid settings file";
  if (in) {
    std::stringstream buffer;
    buffer << in.rdbuf();
    parsed = parse(buffer.str());
  } else {
    why = "cannot be read";
  }
  if (parsed) {
    values_ = std::move(*parsed);
    return;
  }
  // Never overwrite what we could not read: the user may want it back.
  const std::string aside = path_ + ".corrupt-" + std::to_string(std::time(nullptr));
  fs::rename(path_, aside, ec);
  if (ec) {
    keepUntouched_ = true;
    log_("Settings: " + path_ + " " + why + " and could not be moved aside (" + ec.message() +
         "); using defaults for this run without saving.");
  }
  else
    log_("Settings: " + path_ + " " + why + "; moved it to " + aside +
         " and started from defaults.");
}

std::string JsonSettingsFile::serialize(const std::map<std::string, SettingsValue>& values) {
  json doc = json::object();
  for (const auto& [k, v] : values) doc[k] = toJson(v);
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::map<std::string, SettingsValue>> JsonSettingsFile::parse(
    const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  std::map<std::string, SettingsValue> out;
  for (const auto& [k, item] : doc.items()) {
    // One unreadable value costs only that key.
    if (auto v = fromJson(item)) out.emplace(k, std::move(*v));
  }
  return out;
}

bool JsonSettingsFile::save() {
  if (keepUntouched_) return false;
  if (writeFileAtomically(path_, serialize(values_), 0600)) return true;
  log_("Settings: could not write " + path_ + " (" + std::strerror(errno) +
       "); the change holds for this run only.");
  return false;
}

std::optional<SettingsValue> JsonSettingsFile::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void JsonSettingsFile::set(const std::string& key, SettingsValue value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
  save();
}

void JsonSettingsFile::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(key)) save();
}

std::vector<std::string> JsonSettingsFile::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : values_) out.push_back(k);
  return out;
}

}  // namespace lumivane::linux_platform
