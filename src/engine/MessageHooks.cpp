#include "engine/ShareManager.hpp"

// Handlers of subsystems that are not built yet. Each does nothing until its subsystem
// replaces it.

namespace lumivane {

void ShareManager::handleTakeControl(const std::string&, const Wire::TakeControl&) {}
void ShareManager::handleTakeControlAck(const std::string&) {}
void ShareManager::handleReleaseControl(const std::string&, const Wire::ReleaseControl&) {}
void ShareManager::handleForward(const std::string&, const Wire::Forward&) {}
void ShareManager::handleCursorCenter(const std::string&) {}
void ShareManager::handlePanicReset(const std::string&) {}
void ShareManager::handlePing(const std::string&) {}
void ShareManager::handlePong(const std::string&) {}

void ShareManager::handleRemoteMouseDelta(const std::string&, const std::string&) {}
void ShareManager::handleRemoteMouseEvent(const std::string&, const std::string&) {}
void ShareManager::handleRemoteKeyEvent(const std::string&, const std::string&) {}
void ShareManager::handleRemoteFlagsEvent(const std::string&, const std::string&) {}
void ShareManager::handleRemoteScrollEvent(const std::string&, const std::string&) {}

void ShareManager::handleInputDegraded(const std::string&, const InputDegradedNotice&) {}
void ShareManager::handleInputRestored(const std::string&) {}

}  // namespace lumivane
