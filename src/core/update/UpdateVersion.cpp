/*
 * Parses version texts into a numeric core and an optional pre-release number, and compares two
 * parsed versions to decide whether an offered update is newer.
 */
#include "core/update/UpdateVersion.hpp"

#include <algorithm>

#include "core/common/DecimalText.hpp"

namespace lumivane {

namespace {

// Pieces of `text` between separators, empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto at = text.find(separator);
    std::string_view piece = text.substr(0, at);
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

}  // namespace

UpdateVersion UpdateVersion::parse(std::string_view text) {
  // One split at the first "-", empty pieces dropped: "-1.2" has the core "1.2" and no suffix.
  std::vector<std::string_view> parts;
  auto dash = text.find('-');
  if (dash == std::string_view::npos) {
    parts.push_back(text);
  } else {
    parts.push_back(text.substr(0, dash));
    parts.push_back(text.substr(dash + 1));
  }
  std::erase_if(parts, [](std::string_view p) { return p.empty(); });

  UpdateVersion version;
  if (!parts.empty()) {
    // A piece parseInteger rejects counts as 0: "1.x.3" gives 1, 0, 3, and "1..2" gives 1, 2,
    // since empty pieces are dropped.
    for (std::string_view piece : pieces(parts[0], '.'))
      version.numbers.push_back(DecimalText::parseInteger(piece).value_or(0));
  }
  if (parts.size() > 1) {
    std::string_view suffix = parts[1];
    // Only the suffix's trailing digits count: "beta12" gives 12, while "rc" and "1a" give 0.
    std::size_t start = suffix.size();
    while (start > 0 && suffix[start - 1] >= '0' && suffix[start - 1] <= '9')
      --start;
    std::string_view digits = suffix.substr(start);
    version.preRelease = digits.empty() ? 0 : DecimalText::parseInteger(digits).value_or(0);
  }
  return version;
}

bool UpdateVersion::isNewerThan(const UpdateVersion& other) const {
  const std::size_t length = std::max(numbers.size(), other.numbers.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::int64_t mine = i < numbers.size() ? numbers[i] : 0;
    const std::int64_t theirs = i < other.numbers.size() ? other.numbers[i] : 0;
    if (mine != theirs) return mine > theirs;
  }
  // With equal numbers, nothing is newer than a release. Against a pre-release, a release wins and
  // two pre-releases compare numbers alone: "1.4-rc3" is not newer than "1.4-beta5", since 3 < 5.
  if (!other.preRelease) return false;
  return !preRelease || *preRelease > *other.preRelease;
}

}  // namespace lumivane
