#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::broadcast(const std::string& message) {
  // Sends come with the transport; until then there is nobody to send to.
  (void)message;
}

}  // namespace lumivane
