/*
 * Holds layout messages from peers the user has not confirmed, then replays or discards them once
 * that is settled. holdUntilTrusted queues by peer key in layout_.held. releaseHeldLayoutMessages
 * takes the queue out and feeds each message to its normal handler. dropHeldLayoutMessages
 * discards the queue.
 */
#include <variant>

#include "engine/LayoutSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

bool ShareManager::holdUntilTrusted(const std::string& key, HeldLayoutMessages::Message message) {
  // Messages from confirmed peers are not held; false tells the caller to handle the message now.
  if (isPeerConfirmed(key)) return false;
  // Queues of connections that are gone (or were renamed by their greeting) go with them.
  std::erase_if(layout_.held, [&](const auto& entry) {
    return entry.first != key && !connections_.contains(entry.first);
  });
  // Creates the peer's queue on first use; the log line below marks only that first hold.
  auto& queue = layout_.held[key];
  if (queue.empty())
    debugLog("Holding layout messages from " + LayoutSupport::fullName(*this, key) +
             " until the user trusts it.");
  // The overflow line is written once per queue; later drops are not logged.
  if (queue.push(std::move(message)) > 0 && !queue.overflowed()) {
    queue.noteOverflow();
    debugLog("Layout messages held from " + LayoutSupport::fullName(*this, key) +
             " exceed what is kept \u2014 dropping the oldest.");
  }
  return true;
}

void ShareManager::releaseHeldLayoutMessages(const std::string& peerId) {
  auto entry = layout_.held.find(peerId);
  if (entry == layout_.held.end()) return;
  auto messages = entry->second.take();
  // The queue is erased before the replay, so a message held again starts a fresh queue rather
  // than landing in the one being drained.
  layout_.held.erase(entry);
  if (messages.empty()) return;
  debugLog("Applying " + std::to_string(messages.size()) + " held layout message(s) from " +
           LayoutSupport::fullName(*this, peerId) + ".");
  // A peer that is still not trusted has its messages held again, in the same order.
  for (auto& message : messages) {
    struct Apply {
      ShareManager& e;
      const std::string& key;
      void operator()(const Wire::DisplayInfo& m) { e.handleDisplayInfo(key, m); }
      void operator()(const HeldLayoutMessages::Screens& m) {
        e.handleDisplayScreens(key, m.screens, m.listText);
      }
      void operator()(const Wire::LayoutSnapshot& m) { e.handleLayoutSnapshot(key, m); }
      void operator()(const Wire::TopologySync& m) { e.handleTopologySync(key, m); }
      void operator()(const Wire::CanvasPosition& m) { e.handleCanvasPosition(key, m); }
      void operator()(const Wire::PeerLayout& m) { e.handlePeerLayout(key, m); }
    };
    std::visit(Apply{*this, peerId}, message);
  }
}

// Unlike release, nothing is applied, and an empty queue is removed without a log line.
void ShareManager::dropHeldLayoutMessages(const std::string& peerId) {
  auto entry = layout_.held.find(peerId);
  if (entry == layout_.held.end()) return;
  const std::size_t count = entry->second.size();
  layout_.held.erase(entry);
  if (count > 0)
    debugLog("Dropped " + std::to_string(count) + " held layout message(s) from " +
             LayoutSupport::fullName(*this, peerId) + ".");
}

}  // namespace lumivane
