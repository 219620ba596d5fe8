#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumivane::TlsIdentitySelection {

// Which of several usable stored identities to present, by certificate fingerprint: the one
// used last when it is still among them, otherwise the smallest, so that every launch makes
// the same choice and peers' pins keep matching.
std::optional<std::string> pick(const std::vector<std::string>& candidates,
                                const std::optional<std::string>& lastUsed);

}  // namespace lumivane::TlsIdentitySelection
