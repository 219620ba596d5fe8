#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumivane {

// Decodes a byte stream that arrives in arbitrary pieces into valid UTF-8. A character whose
// bytes are split between two pieces is kept back until its last byte arrives, so it is never
// damaged by where a read happened to end. Ill-formed input becomes U+FFFD, one for each
// maximal ill-formed subpart (the substitution the Unicode standard recommends).
class Utf8StreamDecoder {
 public:
  // Appends the decoded text of `bytes` to `out`.
  void decode(std::string_view bytes, std::string& out);

  // The end of the stream: a sequence still waiting for its last bytes becomes U+FFFD.
  void finish(std::string& out);

  // Bytes of an incomplete sequence held for the next piece (at most 3).
  std::size_t pendingBytes() const { return pendingLength_; }

  friend bool operator==(const Utf8StreamDecoder&, const Utf8StreamDecoder&) = default;

 private:
  std::array<unsigned char, 4> pending_{};
  std::uint8_t pendingLength_ = 0;
};

}  // namespace lumivane
