#pragma once

#include <cstdint>
#include <string_view>

namespace lumivane {

// Whether a layout identified by (incomingVersion, incomingOrigin) replaces the one held. A
// higher version wins; of two different layouts with the same version, the one whose origin
// sorts higher by Unicode scalar values wins, so every machine picks the same one.
bool layoutSnapshotIsNewer(std::int64_t incomingVersion, std::string_view incomingOrigin,
                           std::int64_t currentVersion, std::string_view currentOrigin);

}  // namespace lumivane
