#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/wire/DosGuard.hpp"
#include "core/wire/Wire.hpp"

namespace lumivane {

// The layout and geometry messages of one peer that the user has not trusted yet, in arrival
// order, applied once it is trusted. The peer may keep talking for as long as the user takes to
// decide, so the queue is bounded in count and in bytes; the oldest messages give way, which
// keeps the peer's latest word.
class HeldLayoutMessages {
 public:
  struct Screens {
    Wire::DisplayScreens screens;
    // The list as received, for the log line its handler writes.
    std::string listText;
  };
  using Message = std::variant<Wire::DisplayInfo, Screens, Wire::LayoutSnapshot, Wire::TopologySync,
                               Wire::CanvasPosition, Wire::PeerLayout>;

  static constexpr std::size_t maxMessages = 64;
  // Room for two snapshots of the largest size a frame can carry.
  static constexpr std::size_t maxBytes = 2 * DosGuard::maxFragmentBytes;

  // Holds `message`; answers how many messages were given up to stay within the bounds (the
  // message itself counts when it alone is larger than the bound).
  std::size_t push(Message message);
  // Every held message, oldest first; the queue is empty afterwards.
  std::vector<Message> take();

  bool empty() const { return messages_.empty(); }
  std::size_t size() const { return messages_.size(); }
  std::size_t bytes() const { return bytes_; }
  // Whether messages were given up since the queue began; the owner logs that once.
  bool overflowed() const { return overflowed_; }
  void noteOverflow() { overflowed_ = true; }

  // What holding a message costs, roughly its size on the wire.
  static std::size_t cost(const Message& message);

 private:
  std::deque<std::pair<Message, std::size_t>> messages_;
  std::size_t bytes_ = 0;
  bool overflowed_ = false;
};

}  // namespace lumivane
