#include "engine/ShareManager.hpp"

// Handlers of subsystems that are not built yet. Each does nothing until its subsystem
// replaces it.

namespace lumivane {

void ShareManager::handleClipboardText(const std::string&, const Wire::ClipboardText&) {}

}  // namespace lumivane
