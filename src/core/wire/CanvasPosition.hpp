#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/layout/TopologyEntry.hpp"

namespace lumivane::CanvasPosition {

// "CANVAS_POSITION <x> <y>": the receiver's own top-left corner on the sender's canvas.
std::string message(CanvasPoint position);
// The text after "CANVAS_POSITION ": at least two fields, the first two 64-bit integers.
std::optional<CanvasPoint> parse(std::string_view body);

}  // namespace lumivane::CanvasPosition
