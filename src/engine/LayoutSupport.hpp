#pragma once

#include <string>
#include <string_view>

#include "core/common/Geometry.hpp"
#include "core/layout/DisplayGeometry.hpp"
#include "engine/ShareManager.hpp"

// What the layout operations share: how they name peers and measure this machine.
namespace lumivane::LayoutSupport {

// The first 8 characters of an id, as the layout log lines show one.
std::string idPrefix(std::string_view id);
// The peer's host name when it greeted with one, otherwise the first 8 characters of its id.
std::string shortName(const ShareManager& engine, const std::string& id);
// The peer's host name when it greeted with one, otherwise its whole id.
std::string fullName(const ShareManager& engine, const std::string& id);

// The local display box in whole points; no displays at all measure as 0 × 0.
DisplayGeometry::BoxSize boxSize(const ShareManager& engine);
// This machine's rectangle on the canvas.
Rect canvasRect(const ShareManager& engine);
// Whether the shared layout marks this machine removed.
bool selfTombstoned(const ShareManager& engine);

}  // namespace lumivane::LayoutSupport
