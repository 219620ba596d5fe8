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

#include "platform/linux/AtomicFile.hpp"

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
          for (const auto& item : v)
            a.push_back(toJson(item));
          return a;
        } else if constexpr (std::is_same_v<T, SettingsValue::Dictionary>) {
          json o = json::object();
          for (const auto& [k, item] : v)
            o[k] = toJson(item);
          return o;
        } else {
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
    default:
      return std::nullopt;  // null (a non-finite real), binary, discarded
  }
}

}  // namespace

std::string JsonSettingsFile::defaultPath(const XdgPaths& paths) {
  if (paths.configHome.empty()) return {};
  return paths.configHome + "/lumivane/settings.json";
}

JsonSettingsFile::JsonSettingsFile(std::string path, Log log)
    : path_(std::move(path)), log_(std::move(log)) {
  if (path_.empty()) {
    keepUntouched_ = true;
    log_("Settings: the home directory is unknown; using defaults for this run without saving.");
    return;
  }
  load();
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
  auto dir = fs::path(path_).parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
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
  std::string aside = path_ + ".corrupt-" + std::to_string(std::time(nullptr));
  for (int n = 2; fs::exists(aside, ec); ++n)
    aside = path_ + ".corrupt-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(n);
  fs::rename(path_, aside, ec);
  if (ec) {
    keepUntouched_ = true;
    log_("Settings: " + path_ + " " + why + " and could not be moved aside (" + ec.message() +
         "); using defaults for this run without saving.");
  } else
    log_("Settings: " + path_ + " " + why + "; moved it to " + aside +
         " and started from defaults.");
}

std::string JsonSettingsFile::serialize(const std::map<std::string, SettingsValue>& values) {
  json doc = json::object();
  for (const auto& [k, v] : values)
    doc[k] = toJson(v);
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
  if (AtomicFile::write(path_, serialize(values_), 0600)) return true;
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
  for (const auto& [k, v] : values_)
    out.push_back(k);
  return out;
}

}  // namespace lumivane::linux_platform
