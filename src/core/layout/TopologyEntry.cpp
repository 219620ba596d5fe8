#include "core/layout/TopologyEntry.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace lumivane::TopologyJson {

namespace {
std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return integerValue(*it);
}
}  // namespace

std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    // Above the signed range the value would wrap to a negative coordinate.
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // A whole number written with a fraction or exponent still decodes as an integer, as the
  // platform decoders of the other editions do; anything else does not.
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18 && d == std::trunc(d))
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<TopologyEntry> decodeEntry(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto x = integer(value, "x"), y = integer(value, "y"), w = integer(value, "w"),
       h = integer(value, "h");
  auto host = value.find("hostname");
  if (!x || !y || !w || !h || host == value.end() || !host->is_string()) return std::nullopt;
  return TopologyEntry{*x, *y, *w, *h, host->get<std::string>()};
}

nlohmann::json encodeEntry(const TopologyEntry& e) {
  return nlohmann::json{{"x", e.x}, {"y", e.y}, {"w", e.w}, {"h", e.h}, {"hostname", e.hostname}};
}

std::optional<TopologyMap> decodeMap(std::string_view jsonText) {
  auto doc = nlohmann::json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  TopologyMap out;
  for (auto& [id, value] : doc.items()) {
    auto entry = decodeEntry(value);
    if (!entry) return std::nullopt;
    out.emplace(id, std::move(*entry));
  }
  return out;
}

std::string encodeMap(const TopologyMap& map) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [id, entry] : map)
    doc[id] = encodeEntry(entry);
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumivane::TopologyJson
