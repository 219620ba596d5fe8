// Stand-ins for operations that belong to subsystems not built yet. Each one is replaced by
// the real operation, under the same name, when its subsystem arrives.
#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::startUpdateChecker(std::function<bool()> isBusy) {
  (void)isBusy;
}

}  // namespace lumivane
