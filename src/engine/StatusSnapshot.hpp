#pragma once

#include <optional>
#include <string>

#include "core/shell/MenuModel.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

// What the status menu, its icon and `lumivane ctl status` show, read from the engine now.
// `inputCaptureReason` says why input cannot be captured, when the engine reports that it
// cannot (empty when nobody knows).
MenuState statusSnapshot(const ShareManager& engine, StartupPolicy::LoginItemState loginItem,
                         const std::string& inputCaptureReason);

}  // namespace lumivane
