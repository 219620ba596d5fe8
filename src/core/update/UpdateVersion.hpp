#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumivane {

// A version text read as a dotted core ("1.4.0") and an optional pre-release suffix
// ("-beta3"), for deciding whether an offered update is newer than the running copy.
struct UpdateVersion {
  // The core's numbers; a piece that is not a decimal integer counts as 0.
  std::vector<std::int64_t> numbers;
  // The digits ending the suffix (0 when it ends in none); absent without a suffix.
  std::optional<std::int64_t> preRelease;

  static UpdateVersion parse(std::string_view text);

  // Missing positions count as 0, so 1.4 and 1.4.0 are equal; a release is newer than any
  // pre-release with the same numbers.
  bool isNewerThan(const UpdateVersion& other) const;
};

inline bool isNewerVersion(std::string_view candidate, std::string_view running) {
  return UpdateVersion::parse(candidate).isNewerThan(UpdateVersion::parse(running));
}

}  // namespace lumivane
