/*
 * Converts layout snapshots between JSON and machine entries. encodeMachines builds the machines
 * object from the own entry and the two peer tables. parseMachines checks the received text's
 * shape, and decodeLayoutSnapshot sorts the members by what they mean to the receiver. Removed
 * machines are tolerant tombstones, while placed machines must carry a full rectangle.
 */
#include "core/layout/LayoutSnapshotCodec.hpp"

namespace lumivane {

namespace {

std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Goes through TopologyJson::integerValue, so 3.0 or 3e0 is read as 3, while out-of-range values
  // and non-numbers count as missing.
  return TopologyJson::integerValue(*it);
}

}  // namespace

nlohmann::json encodeSnapshotMachine(const SnapshotMachine& machine) {
  nlohmann::json member = TopologyJson::encodeEntry(machine.entry);
  switch (machine.kind) {
    case SnapshotMachine::Kind::placed:
      break;
    case SnapshotMachine::Kind::removed:
      member["removed"] = true;
      break;
  }
  return member;
}

std::optional<SnapshotMachine> decodeSnapshotMachine(const nlohmann::json& member) {
  if (!member.is_object()) return std::nullopt;
  std::string hostname;
  // A host name that is absent or not a string becomes empty instead of rejecting the member.
  if (auto it = member.find("hostname"); it != member.end() && it->is_string())
    hostname = it->get<std::string>();
  auto x = integerMember(member, "x"), y = integerMember(member, "y"),
       w = integerMember(member, "w"), h = integerMember(member, "h");

  auto removed = member.find("removed");
  // Only a boolean true marks removal. "removed": false, or the string "true", falls through and
  // is decoded as a placed machine.
  if (removed != member.end() && removed->is_boolean() && removed->get<bool>())
    return SnapshotMachine::removed(
        {x.value_or(0), y.value_or(0), w.value_or(0), h.value_or(0), std::move(hostname)});
  if (!x || !y || !w || !h) return std::nullopt;
  return SnapshotMachine::placed({*x, *y, *w, *h, std::move(hostname)});
}

SnapshotAdoption decodeLayoutSnapshot(const nlohmann::json& machines, std::string_view selfId) {
  SnapshotAdoption adoption;
  if (!machines.is_object()) return adoption;
  for (const auto& [id, member] : machines.items()) {
    auto machine = decodeSnapshotMachine(member);
    if (!machine) continue;
    const bool removed = machine->kind == SnapshotMachine::Kind::removed;
    if (id == selfId) {
      // Copied into removedPeers before the next line moves the machine into selfEntry; reversing
      // the two would record a moved-from entry.
      if (removed) adoption.removedPeers[id] = machine->entry;
      adoption.selfEntry = std::move(*machine);
    } else if (removed) {
      adoption.removedPeers[id] = std::move(machine->entry);
    } else {
      adoption.placedPeers[id] = std::move(machine->entry);
    }
  }
  return adoption;
}

namespace LayoutSnapshotCodec {

std::optional<std::string> encodeMachines(const std::string& selfId, const TopologyEntry& self,
                                          bool selfRemoved, const TopologyMap& peerTopology,
                                          const TopologyMap& removedPeers) {
  nlohmann::json machines = nlohmann::json::object();
  // Any peer entry keyed by selfId is skipped below, so the own member always comes from `self`
  // and `selfRemoved`.
  machines[selfId] = encodeSnapshotMachine(selfRemoved ? SnapshotMachine::removed(self)
                                                       : SnapshotMachine::placed(self));
  for (const auto& [id, e] : peerTopology)
    if (id != selfId) machines[id] = encodeSnapshotMachine(SnapshotMachine::placed(e));
  // This loop runs after the placed loop, so an id present in both tables is overwritten and ends
  // up as a tombstone.
  for (const auto& [id, e] : removedPeers)
    if (id != selfId) machines[id] = encodeSnapshotMachine(SnapshotMachine::removed(e));
  try {
    // With the default error handler, dump throws when a string holds invalid UTF-8.
    return machines.dump();
  } catch (const nlohmann::json::exception&) {
    // A host name or id that is not valid UTF-8 cannot travel as JSON.
    return std::nullopt;
  }
}

std::optional<nlohmann::json> parseMachines(std::string_view text) {
  auto machines = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (machines.is_discarded() || !machines.is_object()) return std::nullopt;
  // Iterating an object visits its values, so one non-object member rejects the whole text.
  for (const auto& member : machines)
    if (!member.is_object()) return std::nullopt;
  return machines;
}

}  // namespace LayoutSnapshotCodec
}  // namespace lumivane
