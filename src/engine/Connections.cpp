#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::broadcast(const std::string& message) {
  // Sends come with the transport; until then there is nobody to send to.
  (void)message;
}

void ShareManager::sendDirect(const std::string& key, const std::string& message) {
  (void)key;
  (void)message;
}

}  // namespace lumivane
