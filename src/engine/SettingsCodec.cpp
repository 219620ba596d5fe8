/*
 * Converts settings to and from SettingsValue trees. Decoders tolerate missing or wrongly typed
 * data by returning an empty result or skipping bad entries. The size and rect-list decoders also
 * skip provisional connection keys. Topology is stored as JSON text inside a bytes value.
 */
#include "engine/SettingsCodec.hpp"

#include "core/connection/ConnectionKey.hpp"

namespace lumivane::SettingsCodec {

namespace {

const SettingsValue::Dictionary* dictionaryOf(const Stored& v) {
  // Null when the setting is unset or is not a dictionary.
  return v ? v->asDictionary() : nullptr;
}

std::optional<double> realIn(const SettingsValue::Dictionary& d, const char* key) {
  auto it = d.find(key);
  // A missing key gives nullopt; a present key gives whatever asReal returns.
  if (it == d.end()) return std::nullopt;
  return it->second.asReal();
}

SettingsValue::Dictionary rectDictionary(const Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}};
}

}  // namespace

std::set<std::string> decodeTextSet(const Stored& v) {
  std::set<std::string> out;
  const auto* array = v ? v->asArray() : nullptr;
  if (!array) return out;
  for (const auto& item : *array) {
    // A list with anything but texts in it is not a list of interface names.
    if (!item.asText()) return {};
    out.insert(*item.asText());
  }
  return out;
}

SettingsValue encodeTextSet(const std::set<std::string>& s) {
  SettingsValue::Array array;
  for (const auto& name : s)
    array.emplace_back(name);
  return array;
}

std::map<std::string, std::string> decodeTextMap(const Stored& v) {
  std::map<std::string, std::string> out;
  if (const auto* d = dictionaryOf(v))
    for (const auto& [key, value] : *d)
      if (value.asText()) out.emplace(key, *value.asText());
  return out;
}

SettingsValue encodeTextMap(const std::map<std::string, std::string>& m) {
  SettingsValue::Dictionary d;
  for (const auto& [key, value] : m)
    d.emplace(key, value);
  return d;
}

std::map<SelectedEdge, std::string> decodeEdgePeerMap(const Stored& v) {
  std::map<SelectedEdge, std::string> out;
  for (const auto& [key, value] : decodeTextMap(v))
    if (auto edge = edgeFromRaw(key)) out.emplace(*edge, value);
  return out;
}

SettingsValue encodeEdgePeerMap(const std::map<SelectedEdge, std::string>& m) {
  SettingsValue::Dictionary d;
  for (const auto& [edge, peer] : m)
    d.emplace(std::string(rawValue(edge)), peer);
  return d;
}

std::map<std::string, Point> decodePointMap(const Stored& v) {
  std::map<std::string, Point> out;
  if (const auto* d = dictionaryOf(v))
    for (const auto& [id, value] : *d)
      if (const auto* entry = value.asDictionary()) {
        auto x = realIn(*entry, "x"), y = realIn(*entry, "y");
        // A point is kept only with both coordinates; an entry with only x is dropped.
        if (x && y) out.emplace(id, Point{*x, *y});
      }
  return out;
}

SettingsValue encodePointMap(const std::map<std::string, Point>& m) {
  SettingsValue::Dictionary d;
  for (const auto& [id, p] : m)
    d.emplace(id, SettingsValue::Dictionary{{"x", p.x}, {"y", p.y}});
  return d;
}

std::map<std::string, Size> decodeSizeMap(const Stored& v) {
  std::map<std::string, Size> out;
  if (const auto* d = dictionaryOf(v))
    for (const auto& [id, value] : *d)
      if (const auto* entry = value.asDictionary(); entry && !ConnectionKey::isProvisional(id)) {
        auto w = realIn(*entry, "w"), h = realIn(*entry, "h");
        if (w && h) out.emplace(id, Size{*w, *h});
      }
  return out;
}

SettingsValue encodeSizeMap(const std::map<std::string, Size>& m) {
  SettingsValue::Dictionary d;
  for (const auto& [id, s] : m)
    d.emplace(id, SettingsValue::Dictionary{{"w", s.w}, {"h", s.h}});
  return d;
}

std::map<std::string, std::vector<Rect>> decodeRectListMap(const Stored& v) {
  std::map<std::string, std::vector<Rect>> out;
  const auto* d = dictionaryOf(v);
  if (!d) return out;
  for (const auto& [id, value] : *d) {
    const auto* list = value.asArray();
    // A provisional key or a non-array value drops the entry. An array with no valid rects still
    // leaves the id with an empty list.
    if (!list || ConnectionKey::isProvisional(id)) continue;
    std::vector<Rect> rects;
    for (const auto& item : *list) {
      const auto* r = item.asDictionary();
      if (!r) continue;
      auto x = realIn(*r, "x"), y = realIn(*r, "y"), w = realIn(*r, "w"), h = realIn(*r, "h");
      // A rect missing any of the four fields is skipped, and the rest of the list is kept.
      if (x && y && w && h) rects.push_back(Rect{*x, *y, *w, *h});
    }
    out.emplace(id, std::move(rects));
  }
  return out;
}

SettingsValue encodeRectListMap(const std::map<std::string, std::vector<Rect>>& m) {
  SettingsValue::Dictionary d;
  for (const auto& [id, rects] : m) {
    SettingsValue::Array list;
    for (const auto& r : rects)
      list.emplace_back(rectDictionary(r));
    d.emplace(id, std::move(list));
  }
  return d;
}

TopologyMap decodeTopology(const Stored& v) {
  const Bytes* data = v ? v->asBytes() : nullptr;
  // A value that is not bytes decodes as an empty map.
  if (!data) return {};
  std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  // Text that fails to decode as JSON also gives an empty map rather than an error.
  return TopologyJson::decodeMap(text).value_or(TopologyMap{});
}

SettingsValue encodeTopology(const TopologyMap& m) {
  std::string text = TopologyJson::encodeMap(m);
  // The JSON text's bytes are stored as they are, with no terminator.
  return Bytes(text.begin(), text.end());
}

}  // namespace lumivane::SettingsCodec
