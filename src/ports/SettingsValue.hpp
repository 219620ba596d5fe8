/*
 * Defines the value type of the settings store as one `std::variant` of seven kinds, with an
 * implicit constructor for each kind so that callers can pass plain literals. Readers ask for one
 * kind through the `as*` accessors, which return null or nullopt when the stored kind differs.
 * `asReal` is the only reader that crosses kinds.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/common/Bytes.hpp"

namespace lumivane {

// One value of the per-user settings store: the property-list kinds.
class SettingsValue {
 public:
  using Array = std::vector<SettingsValue>;
  using Dictionary = std::map<std::string, SettingsValue>;
  using Storage = std::variant<bool, std::int64_t, double, std::string, Bytes, Array, Dictionary>;

  // A default-constructed value is the bool false.
  SettingsValue() : v_(false) {}
  SettingsValue(bool b) : v_(b) {}
  // A plain int is widened, so SettingsValue(5) and SettingsValue(std::int64_t{5}) hold the same
  // alternative and compare equal.
  SettingsValue(int i) : v_(static_cast<std::int64_t>(i)) {}
  SettingsValue(std::int64_t i) : v_(i) {}
  SettingsValue(double d) : v_(d) {}
  SettingsValue(std::string s) : v_(std::move(s)) {}
  // Without this, a string literal would bind to the bool constructor, because pointer-to-bool is
  // a standard conversion and is preferred over the user-defined conversion to std::string.
  SettingsValue(const char* s) : v_(std::string(s)) {}
  SettingsValue(Bytes b) : v_(std::move(b)) {}
  SettingsValue(Array a) : v_(std::move(a)) {}
  SettingsValue(Dictionary d) : v_(std::move(d)) {}

  const Storage& storage() const { return v_; }

  // Each accessor points into `v_`, or is null for another kind; the pointer stays valid only
  // while this value is alive and unchanged.
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&v_); }
  const std::string* asText() const { return std::get_if<std::string>(&v_); }
  const Bytes* asBytes() const { return std::get_if<Bytes>(&v_); }
  const Array* asArray() const { return std::get_if<Array>(&v_); }
  const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&v_); }
  // A real; an integer also reads as a real, since both are numbers of the store.
  std::optional<double> asReal() const {
    if (auto d = std::get_if<double>(&v_)) return *d;
    if (auto i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    return std::nullopt;
  }

  // Equality needs the same alternative and an equal value, so the integer 1 differs from the real
  // 1.0 even though both give 1.0 from asReal.
  friend bool operator==(const SettingsValue&, const SettingsValue&) = default;

 private:
  Storage v_;
};

}  // namespace lumivane
