#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumivane::Text {

// Characters are extended grapheme clusters, counted over valid UTF-8 (what the receive side
// produces: invalid bytes have already become U+FFFD).

std::size_t characterCount(std::string_view utf8);

// Byte length of the first n characters (the whole text when it has fewer).
std::size_t prefixBytes(std::string_view utf8, std::size_t n);

inline std::string_view prefix(std::string_view utf8, std::size_t n) {
  return utf8.substr(0, prefixBytes(utf8, n));
}

// Calls fn(scalar, byteOffset, byteLength) for each Unicode scalar; invalid bytes are
// reported one at a time as U+FFFD.
template <class Fn>
void forEachScalar(std::string_view utf8, Fn&& fn);

// Decodes one scalar at the start of `utf8`: its value and its byte length. Invalid or
// truncated sequences give U+FFFD with length 1.
struct Decoded {
  char32_t scalar;
  std::size_t length;
};
Decoded decodeScalar(std::string_view utf8);

void appendScalar(std::string& out, char32_t scalar);

// Full Unicode lower-casing, scalar by scalar.
std::string lowercased(std::string_view utf8);

// Whether a scalar is white space or a line end in Unicode's sense: the separators (spaces of
// every width, the line and paragraph separators) and the tab, line and page controls.
bool isWhiteSpaceOrLineEnd(char32_t scalar);

// The text without white space and line ends at either end.
std::string trimmed(std::string_view utf8);

// Whether a scalar would act on a terminal or on the text around it rather than show: C0
// controls (line feed and escape included), DEL, C1 controls, the line and paragraph
// separators and the bidirectional marks, embeddings, overrides and isolates.
bool isInvisibleControl(char32_t scalar);

// Text from elsewhere as one harmless line: every such control, and every invalid byte,
// becomes U+FFFD; all else is kept.
std::string printable(std::string_view utf8);

// Counts characters of a text that arrives in pieces, without re-reading what it has seen.
// The count of the text so far is exact once the text is complete; while more may follow,
// the last character may still grow (a combining mark joins it), which `count()` already
// includes as one character.
class CharacterCounter {
 public:
  void append(std::string_view utf8);
  std::size_t count() const { return count_; }
  void reset() { *this = CharacterCounter{}; }

 private:
  std::size_t count_ = 0;
  std::int32_t previous_ = -1;
  std::int32_t state_ = 0;
};

template <class Fn>
void forEachScalar(std::string_view utf8, Fn&& fn) {
  std::size_t offset = 0;
  while (offset < utf8.size()) {
    Decoded d = decodeScalar(utf8.substr(offset));
    fn(d.scalar, offset, d.length);
    offset += d.length;
  }
}

}  // namespace lumivane::Text
