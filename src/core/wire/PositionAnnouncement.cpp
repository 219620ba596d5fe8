/*
 * Converts a machine's announced canvas rectangle to and from a JSON object. encode always writes
 * all seven keys. decode needs the identifier and four integers, and takes hostname and
 * topologyConfigured only when they have the right type.
 */
#include "core/wire/PositionAnnouncement.hpp"

#include <nlohmann/json.hpp>

#include "core/layout/TopologyEntry.hpp"

namespace lumivane {

std::optional<std::string> PositionAnnouncement::encode() const {
  // An absent hostname is written as "", so decoding that text yields an empty hostname rather
  // than none.
  nlohmann::json object{{"deviceId", deviceId},
                        {"hostname", hostname.value_or("")},
                        {"x", x},
                        {"y", y},
                        {"w", w},
                        {"h", h},
                        {"topologyConfigured", topologyConfigured}};
  try {
    // dump throws a json exception on strings that are not valid UTF-8, which becomes none here.
    return object.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<PositionAnnouncement> PositionAnnouncement::decode(std::string_view json) {
  auto object = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // Whether a JSON value counts as an integer is left to TopologyJson::integerValue.
    return TopologyJson::integerValue(*it);
  };
  auto id = object.find("deviceId");
  auto x = integer("x"), y = integer("y"), w = integer("w"), h = integer("h");
  if (id == object.end() || !id->is_string() || !x || !y || !w || !h) return std::nullopt;

  PositionAnnouncement announcement;
  announcement.deviceId = id->get<std::string>();
  announcement.x = *x;
  announcement.y = *y;
  announcement.w = *w;
  announcement.h = *h;
  if (auto host = object.find("hostname"); host != object.end() && host->is_string())
    announcement.hostname = host->get<std::string>();
  // A wrongly typed optional member is ignored rather than rejecting the announcement, so the
  // default true stays.
  if (auto flag = object.find("topologyConfigured"); flag != object.end() && flag->is_boolean())
    announcement.topologyConfigured = flag->get<bool>();
  return announcement;
}

}  // namespace lumivane
