#include "core/layout/LayoutVersion.hpp"

namespace lumivane {

bool layoutSnapshotIsNewer(std::int64_t incomingVersion, std::string_view incomingOrigin,
                           std::int64_t currentVersion, std::string_view currentOrigin) {
  if (incomingVersion != currentVersion) return incomingVersion > currentVersion;
  // Byte order of UTF-8 is the order of the scalars it encodes; string_view compares bytes as
  // unsigned values.
  return currentOrigin < incomingOrigin;
}

}  // namespace lumivane
