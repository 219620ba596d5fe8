/*
 * Bounds a per-peer queue of held layout messages by charging each one a rough byte cost, found by
 * visiting the message variant with Cost. push evicts from the front until both the count bound
 * and the byte bound admit the newcomer. take hands everything back in arrival order and zeroes
 * the total, so bytes_ stays equal to the sum of the stored costs.
 */
#include "engine/HeldLayoutMessages.hpp"

namespace lumivane {

namespace {

// Fixed part of every held message: the parsed fields and the queue's own bookkeeping.
constexpr std::size_t kOverhead = 64;

struct Cost {
  std::size_t operator()(const Wire::DisplayInfo&) const { return kOverhead; }
  std::size_t operator()(const HeldLayoutMessages::Screens& s) const {
    return kOverhead + s.listText.size() + s.screens.screens.size() * sizeof(Wire::ScreenRect);
  }
  std::size_t operator()(const Wire::LayoutSnapshot& s) const {
    return kOverhead + s.origin.size() + s.machines.size();
  }
  std::size_t operator()(const Wire::TopologySync& s) const {
    return kOverhead + s.deviceId.size() + (s.hostname ? s.hostname->size() : 0);
  }
  std::size_t operator()(const Wire::CanvasPosition&) const { return kOverhead; }
  std::size_t operator()(const Wire::PeerLayout& p) const { return kOverhead + p.edge.size(); }
};

}  // namespace

std::size_t HeldLayoutMessages::cost(const Message& message) {
  return std::visit(Cost{}, message);
}

std::size_t HeldLayoutMessages::push(Message message) {
  const std::size_t size = cost(message);
  // A message that alone exceeds maxBytes is not stored and the held queue is left as it was; the
  // single loss reported is the message itself.
  if (size > maxBytes) return 1;
  std::size_t dropped = 0;
  // The count test uses >= so that the append below never takes the queue past maxMessages; with
  // 64 held, the oldest is dropped before the 65th goes in.
  while (!messages_.empty() && (messages_.size() >= maxMessages || bytes_ + size > maxBytes)) {
    bytes_ -= messages_.front().second;
    messages_.pop_front();
    ++dropped;
  }
  messages_.emplace_back(std::move(message), size);
  bytes_ += size;
  return dropped;
}

std::vector<HeldLayoutMessages::Message> HeldLayoutMessages::take() {
  std::vector<Message> out;
  out.reserve(messages_.size());
  for (auto& [message, size] : messages_)
    out.push_back(std::move(message));
  messages_.clear();
  bytes_ = 0;
  return out;
}

}  // namespace lumivane
