#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lumivane {

// One machine's rectangle on the canvas.
struct TopologyEntry {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  std::string hostname;
  friend bool operator==(const TopologyEntry&, const TopologyEntry&) = default;
};

// A point on the canvas: whole points, y downward.
struct CanvasPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

using TopologyMap = std::map<std::string, TopologyEntry>;

namespace TopologyJson {

// A JSON integer within the 64-bit signed range. A whole number written with a fraction or an
// exponent counts too; booleans, other numbers and anything else do not.
std::optional<std::int64_t> integerValue(const nlohmann::json& value);

// {"x","y","w","h","hostname"}: all five required, integers and a string.
std::optional<TopologyEntry> decodeEntry(const nlohmann::json& value);
nlohmann::json encodeEntry(const TopologyEntry& entry);

// The persisted maps: a JSON object from peer id to entry. Any fault gives nothing.
std::optional<TopologyMap> decodeMap(std::string_view jsonText);
std::string encodeMap(const TopologyMap& map);

}  // namespace TopologyJson
}  // namespace lumivane
