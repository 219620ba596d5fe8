/*
 * Converts between advertised instance names and peer identifiers. afterCollisions appends " (n)"
 * for a collision count, and peerId strips one trailing " (digits)" by walking the name's Unicode
 * scalars backwards.
 */
#include "core/discovery/ServiceInstanceName.hpp"

#include <utf8proc.h>

#include <vector>

#include "core/common/Text.hpp"

namespace lumivane::ServiceInstanceName {

std::string peerId(std::string_view name) {
  if (!name.ends_with(')')) return std::string(name);
  // Walk back over the scalars before ")": one or more decimal digits of any script, then " (".
  struct Scalar {
    char32_t c;
    std::size_t offset;
  };
  std::vector<Scalar> scalars;
  Text::forEachScalar(name, [&](char32_t c, std::size_t offset, std::size_t) {
    scalars.push_back({c, offset});
  });
  std::size_t i = scalars.size() - 1;  // the ")"
  std::size_t digits = 0;
  // Any scalar of decimal-digit category counts, whatever its script. "host (2)" becomes "host",
  // "a (2) (3)" becomes "a (2)", and "host(2)" or "host ()" stay whole.
  while (i > 0 && utf8proc_category(static_cast<utf8proc_int32_t>(scalars[i - 1].c)) ==
                      UTF8PROC_CATEGORY_ND) {
    --i;
    ++digits;
  }
  if (digits == 0 || i < 2 || scalars[i - 1].c != U'(' || scalars[i - 2].c != U' ')
    return std::string(name);
  // The recorded offset is the byte where the space begins, so the cut removes exactly "
  // (digits)".
  return std::string(name.substr(0, scalars[i - 2].offset));
}

std::string afterCollisions(std::string_view name, std::uint64_t collisions) {
  // One collision gives "name (2)", two give "name (3)".
  if (collisions == 0) return std::string(name);
  return std::string(name) + " (" + std::to_string(collisions + 1) + ")";
}

}  // namespace lumivane::ServiceInstanceName
