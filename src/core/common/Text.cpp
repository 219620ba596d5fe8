/*
 * Wraps utf8proc for the text helpers: it decodes and encodes scalars, classifies white space and
 * invisible controls, and finds grapheme-cluster boundaries. Decoding never stalls, because a bad
 * byte becomes U+FFFD that consumes one byte, so every scalar walk moves forward. The character
 * counts and prefixes carry the boundary state from scalar to scalar.
 */
#include "core/common/Text.hpp"

#include <utf8proc.h>

namespace lumivane::Text {

Decoded decodeScalar(std::string_view utf8) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                            static_cast<utf8proc_ssize_t>(utf8.size()), &cp);
  // A zero or negative return means an invalid or truncated sequence.
  if (n <= 0) return {U'\uFFFD', 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

void appendScalar(std::string& out, char32_t scalar) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(scalar), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool isWhiteSpaceOrLineEnd(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == 0x0B || c == 0x0C || c == U'\r' || c == 0x85) return true;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

std::string trimmed(std::string_view utf8) {
  // `begin` stays at the text's size until a non-space scalar is found, and `end` is the end of
  // the last one. Example: "  ab " gives begin 2 and end 4, so "ab"; an all-space text yields an
  // empty string.
  std::size_t begin = utf8.size(), end = 0;
  forEachScalar(utf8, [&](char32_t c, std::size_t offset, std::size_t length) {
    if (isWhiteSpaceOrLineEnd(c)) return;
    if (begin == utf8.size()) begin = offset;
    end = offset + length;
  });
  return begin < end ? std::string(utf8.substr(begin, end - begin)) : std::string();
}

void CharacterCounter::append(std::string_view utf8) {
  forEachScalar(utf8, [this](char32_t c, std::size_t, std::size_t) {
    auto cp = static_cast<utf8proc_int32_t>(c);
    // The break state persists across append calls, so a text split in the middle of a cluster
    // counts the same as when whole. Example: "e" followed later by U+0301 stays at 1.
    if (previous_ < 0 || utf8proc_grapheme_break_stateful(previous_, cp, &state_)) ++count_;
    previous_ = cp;
  });
}

std::size_t characterCount(std::string_view utf8) {
  CharacterCounter counter;
  counter.append(utf8);
  return counter.count();
}

std::size_t prefixBytes(std::string_view utf8, std::size_t n) {
  if (n == 0) return 0;
  std::size_t count = 0;
  std::int32_t previous = -1;
  std::int32_t state = 0;
  std::size_t offset = 0;
  while (offset < utf8.size()) {
    Decoded d = decodeScalar(utf8.substr(offset));
    auto cp = static_cast<utf8proc_int32_t>(d.scalar);
    // Returns the offset where cluster n+1 begins. Example: "ab" with n 1 counts "a", then returns
    // 1 at the break before "b".
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) {
      if (count == n) return offset;
      ++count;
    }
    previous = cp;
    offset += d.length;
  }
  return utf8.size();
}

std::string lowercased(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  forEachScalar(utf8, [&out](char32_t c, std::size_t, std::size_t) {
    // Each scalar maps to one scalar, but its encoded length may change, so the reserve is only a
    // hint.
    appendScalar(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  });
  return out;
}

bool isInvisibleControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string printable(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  forEachScalar(utf8, [&](char32_t c, std::size_t offset, std::size_t length) {
    if (isInvisibleControl(c) || c == U'\uFFFD')
      appendScalar(out, U'\uFFFD');
    else
      out.append(utf8.substr(offset, length));
  });
  return out;
}

}  // namespace lumivane::Text
