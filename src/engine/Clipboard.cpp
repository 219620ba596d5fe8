#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::setClipboardSyncEnabled(bool on) {
  clipboard_.published.clipboardSyncEnabled.set(on);
}

}  // namespace lumivane
