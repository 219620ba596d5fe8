#pragma once

#include <optional>
#include <string>

#include "core/shell/MenuModel.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

// What the status menu, its icon and `lumivane ctl status` show, read from the engine now.
MenuState statusSnapshot(const ShareManager& engine, StartupPolicy::LoginItemState loginItem);

}  // namespace lumivane
