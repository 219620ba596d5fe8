#pragma once

#include <optional>
#include <string>

namespace lumivane::PinGate {

// A peer counts as confirmed only when the certificate it presents on its current connection
// is the one pinned for it. Anything missing fails closed, and an empty text (a fingerprint
// that could not be computed) counts as missing.
inline bool isConfirmed(const std::optional<std::string>& captured,
                        const std::optional<std::string>& pinned) {
  return captured && pinned && !captured->empty() && *captured == *pinned;
}

}  // namespace lumivane::PinGate
