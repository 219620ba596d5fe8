#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::setRecallHotkey(RecallHotkey hotkey) {
  reclaim_.published.recallHotkey.set(std::move(hotkey));
}

void ShareManager::setOwnSecureFieldFocused(bool focused) {
  reclaim_.ownSecureFieldFocused = focused;
}

}  // namespace lumivane
