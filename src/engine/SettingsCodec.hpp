#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/Geometry.hpp"
#include "core/layout/SelectedEdge.hpp"
#include "core/layout/TopologyEntry.hpp"
#include "ports/SettingsValue.hpp"

// The stored forms of the engine's structured settings. Decoders take whatever the store
// holds (possibly nothing, possibly the wrong kind) and give the default for what they cannot
// read; they never fail.
namespace lumivane::SettingsCodec {

using Stored = std::optional<SettingsValue>;

std::set<std::string> decodeTextSet(const Stored& v);  // array of texts
SettingsValue encodeTextSet(const std::set<std::string>& s);

std::map<std::string, std::string> decodeTextMap(const Stored& v);
SettingsValue encodeTextMap(const std::map<std::string, std::string>& m);

// Entries under any key but the four edge names are dropped.
std::map<SelectedEdge, std::string> decodeEdgePeerMap(const Stored& v);
SettingsValue encodeEdgePeerMap(const std::map<SelectedEdge, std::string>& m);

// {"x": real, "y": real}; entries lacking either are dropped.
std::map<std::string, Point> decodePointMap(const Stored& v);
SettingsValue encodePointMap(const std::map<std::string, Point>& m);

// {"w": real, "h": real}; entries lacking either, or under a provisional key, are dropped.
std::map<std::string, Size> decodeSizeMap(const Stored& v);
SettingsValue encodeSizeMap(const std::map<std::string, Size>& m);

// Arrays of {"x", "y", "w", "h": real}; a rectangle lacking a key is dropped, and so are
// lists under a provisional key.
std::map<std::string, std::vector<Rect>> decodeRectListMap(const Stored& v);
SettingsValue encodeRectListMap(const std::map<std::string, std::vector<Rect>>& m);

// Binary data holding the JSON text of the map; anything undecodable gives an empty map.
TopologyMap decodeTopology(const Stored& v);
SettingsValue encodeTopology(const TopologyMap& m);

}  // namespace lumivane::SettingsCodec
