#pragma once

#include <string_view>

namespace lumivane::ConnectionKey {

// An accepted connection is filed under a provisional key until its peer greets; such a key
// never names a peer, so nothing is pinned, persisted or redialled under it.
inline constexpr std::string_view provisionalPrefix = "incoming-";

inline bool isProvisional(std::string_view key) {
  return key.starts_with(provisionalPrefix);
}

}  // namespace lumivane::ConnectionKey
