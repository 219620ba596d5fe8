#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Text.hpp"
#include "core/wire/Utf8StreamDecoder.hpp"

namespace lumivane {

// What one connection has received but not yet delivered: the text after the last terminator
// and the bytes of a character cut by the end of the last read. Each read costs time in its own
// size only: only the new bytes are searched for the terminator, and the tail's characters are
// counted as they arrive, never by reading the tail again (a peer that trickles a long fragment
// one byte at a time must not make every read cost the length of the fragment).
class ReceiveBuffer {
 public:
  // Decodes the bytes of one read and cuts them at the terminator. Returns the messages they
  // complete, in order (empty messages included); the unterminated rest stays here.
  std::vector<std::string> receive(std::string_view bytes);

  // The unterminated tail, valid UTF-8.
  const std::string& text() const { return tail_; }
  // Its length in characters (extended grapheme clusters).
  std::size_t characterCount() const { return characters_.count(); }

 private:
  std::string tail_;
  Text::CharacterCounter characters_;
  Utf8StreamDecoder decoder_;
};

}  // namespace lumivane
