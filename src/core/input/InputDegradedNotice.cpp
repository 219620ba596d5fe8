/*
 * Builds, encodes and parses the message telling a controlled machine that keyboard capture is
 * degraded, and formats its banner. decode passes the received holder back through make, so remote
 * text gets the same cleaning as local text.
 */
#include "core/input/InputDegradedNotice.hpp"

#include <utf8proc.h>

#include "core/common/Text.hpp"

namespace lumivane {

namespace {

// Unicode categories Cc (controls such as ESC) and Cf (format characters such as bidirectional
// marks).
bool isControlOrFormat(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

// Space separators and the tab: white space that is not a line break.
bool isBlank(char32_t c) {
  return c == U'\t' || utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

std::string sanitizeHolder(std::string_view text) {
  std::string kept;
  // Removing these first means a blank hidden behind one at either end is still trimmed below.
  Text::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) {
    if (!isControlOrFormat(c)) Text::appendScalar(kept, c);
  });
  std::size_t begin = 0;
  std::size_t end = kept.size();
  // Trim scalar by scalar from both ends.
  while (begin < end) {
    auto d = Text::decodeScalar(std::string_view(kept).substr(begin, end - begin));
    if (!isBlank(d.scalar)) break;
    begin += d.length;
  }
  while (end > begin) {
    // Step back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(kept[start]) & 0xC0) == 0x80)
      --start;
    auto d = Text::decodeScalar(std::string_view(kept).substr(start, end - start));
    if (!isBlank(d.scalar)) break;
    end = start;
  }
  const std::string_view trimmed = std::string_view(kept).substr(begin, end - begin);
  // Trimming happens before the cut, so leading blanks never use up the maxHolderLength budget.
  return std::string(Text::prefix(trimmed, InputDegradedNotice::maxHolderLength));
}

}  // namespace

std::string_view rawValue(InputDegradedNotice::Reason reason) {
  switch (reason) {
    case InputDegradedNotice::Reason::secureInput:
      return "secure_input";
    case InputDegradedNotice::Reason::unknown:
      return "unknown";
  }
  return "unknown";
}

InputDegradedNotice InputDegradedNotice::make(Reason reason,
                                              std::optional<std::string_view> holder) {
  InputDegradedNotice notice{reason, std::nullopt};
  if (holder) {
    std::string clean = sanitizeHolder(*holder);
    // A holder that cleans to empty is stored as absent, so encode writes no trailing blank.
    if (!clean.empty()) notice.holder = std::move(clean);
  }
  return notice;
}

std::string InputDegradedNotice::encode(const InputDegradedNotice& notice) {
  std::string text = std::string(prefix) + " " + std::string(rawValue(notice.reason));
  if (notice.holder) text += " " + *notice.holder;
  return text;
}

std::string InputDegradedNotice::banner(std::string_view senderName) const {
  std::string text = "\u2328\uFE0F Keyboard blocked on ";
  text.append(senderName);
  if (holder) text += " (likely " + *holder + ")";
  return text;
}

std::optional<InputDegradedNotice> InputDegradedNotice::decode(std::string_view text) {
  const std::string_view keyword = prefix;
  if (text.substr(0, keyword.size()) != keyword) return std::nullopt;
  std::string_view rest = text.substr(keyword.size());
  // Rejects a longer word that only starts with the keyword, such as "INPUT_DEGRADEDX".
  if (!rest.empty() && rest[0] != ' ') return std::nullopt;
  while (!rest.empty() && rest[0] == ' ')
    rest.remove_prefix(1);
  // The keyword followed only by blanks gives nothing.
  if (rest.empty()) return std::nullopt;

  const auto space = rest.find(' ');
  const std::string_view reasonWord = rest.substr(0, space);
  const Reason reason = reasonWord == "secure_input" ? Reason::secureInput : Reason::unknown;
  // "INPUT_DEGRADED secure_input" gives secureInput with no holder; "INPUT_DEGRADED foo Bar App"
  // gives unknown with holder "Bar App".
  if (space == std::string_view::npos) return make(reason, std::nullopt);
  return make(reason, rest.substr(space + 1));
}

}  // namespace lumivane
