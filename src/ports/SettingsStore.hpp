/*
 * Declares the settings store's interface: `value`, `set`, `remove` and `keys` are the only
 * members an adapter implements, and every typed reader below is built on a single `value` call.
 * `boolValue` and `intValue` accept only their exact kind. `realValue` also accepts an integer.
 * The `text`, `bytes`, `array` and `dictionary` readers take no fallback and return nullopt for
 * both a missing key and a key of another kind.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/SettingsValue.hpp"

namespace lumivane {

// The per-user key-value store. Writes take effect at once. Typed reads give the caller's
// default when the key is absent or holds another kind of value.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  virtual std::optional<SettingsValue> value(const std::string& key) const = 0;
  virtual void set(const std::string& key, SettingsValue value) = 0;
  virtual void remove(const std::string& key) = 0;
  virtual std::vector<std::string> keys() const = 0;

  // True for a key of any kind, including one that holds false.
  bool contains(const std::string& key) const { return value(key).has_value(); }

  bool boolValue(const std::string& key, bool fallback) const {
    auto v = value(key);
    // There is no conversion: an integer stored under a bool key gives `fallback`, as does a bool
    // read with intValue.
    return v && v->asBool() ? *v->asBool() : fallback;
  }
  std::int64_t intValue(const std::string& key, std::int64_t fallback) const {
    auto v = value(key);
    return v && v->asInt() ? *v->asInt() : fallback;
  }
  double realValue(const std::string& key, double fallback) const {
    auto v = value(key);
    // Unlike intValue, this accepts both numeric kinds, so a stored 3 reads as 3.0; text or bool
    // give `fallback`.
    return v ? v->asReal().value_or(fallback) : fallback;
  }
  // A caller cannot tell an absent key from a key of another kind here.
  std::optional<std::string> text(const std::string& key) const {
    auto v = value(key);
    if (v && v->asText()) return *v->asText();
    return std::nullopt;
  }
  std::optional<Bytes> bytes(const std::string& key) const {
    auto v = value(key);
    if (v && v->asBytes()) return *v->asBytes();
    return std::nullopt;
  }
  std::optional<SettingsValue::Array> array(const std::string& key) const {
    auto v = value(key);
    if (v && v->asArray()) return *v->asArray();
    return std::nullopt;
  }
  std::optional<SettingsValue::Dictionary> dictionary(const std::string& key) const {
    auto v = value(key);
    if (v && v->asDictionary()) return *v->asDictionary();
    return std::nullopt;
  }
};

}  // namespace lumivane
