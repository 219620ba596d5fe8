/*
 * Cleans a log line relayed by a peer before it is printed. Each scalar is kept, blanked or
 * replaced as it is read, then the result is cut by character count.
 */
#include "core/wire/DosGuard.hpp"

#include "core/common/Text.hpp"

namespace lumivane::DosGuard {

std::string sanitizeLogPayload(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  Text::forEachScalar(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    if (c < 33 || c == 127)
      clean += ' ';
    else if (c == U'\uFFFD' && length == 1)
      Text::appendScalar(clean, c);  // an invalid byte: never pass it through raw
    else
      clean.append(text.substr(offset, length));
  });
  const std::size_t count = Text::characterCount(clean);
  if (count <= maxRemoteLogChars) return clean;
  // E.g. 600 characters keep the first 512, followed by " …[truncated 88 chars]".
  std::string cut(Text::prefix(clean, maxRemoteLogChars));
  cut += " \u2026[truncated " + std::to_string(count - maxRemoteLogChars) + " chars]";
  return cut;
}

}  // namespace lumivane::DosGuard
