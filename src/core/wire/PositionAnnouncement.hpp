#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane {

// One machine's own rectangle on the canvas as it announces it to its peers.
struct PositionAnnouncement {
  std::string deviceId;
  // Absent when a received announcement carries no host name text.
  std::optional<std::string> hostname;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  // Whether the sender knows its own position; an announcement without the flag counts as
  // knowing it.
  bool topologyConfigured = true;

  // The seven-key JSON object as compact text; none when it would not be valid UTF-8.
  std::optional<std::string> encode() const;
  // Needs "deviceId" as a text and "x", "y", "w", "h" as integers; the rest is optional.
  static std::optional<PositionAnnouncement> decode(std::string_view json);

  friend bool operator==(const PositionAnnouncement&, const PositionAnnouncement&) = default;
};

}  // namespace lumivane
