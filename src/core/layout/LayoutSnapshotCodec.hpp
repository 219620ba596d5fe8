#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/layout/TopologyEntry.hpp"

namespace lumivane {

// One machine as a layout snapshot describes it: placed on the canvas, or removed from the
// shared layout with its last rectangle and host name.
struct SnapshotMachine {
  enum class Kind { placed, removed };
  Kind kind = Kind::placed;
  TopologyEntry entry;

  static SnapshotMachine placed(TopologyEntry e) { return {Kind::placed, std::move(e)}; }
  static SnapshotMachine removed(TopologyEntry e) { return {Kind::removed, std::move(e)}; }
  friend bool operator==(const SnapshotMachine&, const SnapshotMachine&) = default;
};

// What a received snapshot means for the machine that receives it.
struct SnapshotAdoption {
  // The receiver itself; absent when the snapshot does not mention it.
  std::optional<SnapshotMachine> selfEntry;
  // Every other machine marked placed.
  TopologyMap placedPeers;
  // Every machine marked removed, the receiver included when it is.
  TopologyMap removedPeers;
  friend bool operator==(const SnapshotAdoption&, const SnapshotAdoption&) = default;
};

// {"x","y","w","h","hostname"}, plus "removed": true for a removed machine.
nlohmann::json encodeSnapshotMachine(const SnapshotMachine& machine);

// A removed machine decodes with whatever is readable (missing numbers are 0, a missing host
// name is empty); a placed one needs all four integers. None when it does not decode.
std::optional<SnapshotMachine> decodeSnapshotMachine(const nlohmann::json& member);

// Sorts the members of a machines object by what they mean to `selfId`. Members that do not
// decode are skipped.
SnapshotAdoption decodeLayoutSnapshot(const nlohmann::json& machines, std::string_view selfId);

namespace LayoutSnapshotCodec {

// The machines object of a local layout as compact JSON text. The own member always carries
// the current own rectangle; peers tombstoned and placed alike appear as tombstones. None when
// the text would not be valid UTF-8.
std::optional<std::string> encodeMachines(const std::string& selfId, const TopologyEntry& self,
                                          bool selfRemoved, const TopologyMap& peerTopology,
                                          const TopologyMap& removedPeers);

// A machines object, the third part of a LAYOUT_SNAPSHOT (Wire::LayoutSnapshot): JSON text of
// an object whose every member is an object. None otherwise.
std::optional<nlohmann::json> parseMachines(std::string_view text);

}  // namespace LayoutSnapshotCodec
}  // namespace lumivane
