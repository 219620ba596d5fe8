#include "core/wire/ReceiveBuffer.hpp"

#include "core/wire/WireSyntax.hpp"

namespace lumivane {

std::vector<std::string> ReceiveBuffer::receive(std::string_view bytes) {
  std::vector<std::string> messages;
  const std::size_t oldSize = tail_.size();
  decoder_.decode(bytes, tail_);
  const std::string_view added = std::string_view(tail_).substr(oldSize);

  auto cut = added.find(WireSyntax::DELIMITER);
  if (cut == std::string_view::npos) {
    characters_.append(added);
    return messages;
  }

  // The old tail has no terminator (it was cut before), so only the new text is searched; it
  // begins the first message.
  std::size_t start = 0;
  cut += oldSize;
  while (cut != std::string::npos) {
    messages.emplace_back(tail_, start, cut - start);
    start = cut + 1;
    cut = tail_.find(WireSyntax::DELIMITER, start);
  }
  tail_.erase(0, start);
  characters_.reset();
  characters_.append(tail_);
  return messages;
}

}  // namespace lumivane
