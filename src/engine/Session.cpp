#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::recall() {
  // Sessions come with input sharing; until then there is nothing to end.
}

}  // namespace lumivane
