#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::linux_platform {

// The maker's Ed25519 public key, raw.
using UpdateKey = std::array<std::uint8_t, 32>;

// The key built into this program at configure time (LUMIVANE_UPDATE_PUBLIC_KEY, 64 hex
// digits); none when the build carries none. It is never read from the environment or the
// settings: whoever can change those could otherwise install any program.
std::optional<UpdateKey> builtInUpdateKey();

// A detached signature as the feed serves it: 64 raw bytes, or their base64 text (surrounding
// white space ignored). None when it is neither.
std::optional<std::string> decodeUpdateSignature(std::string_view text);

// Whether `signature` (64 raw bytes) is `key`'s Ed25519 signature of `message`.
bool verifyUpdateSignature(std::string_view message, std::string_view signature,
                           const UpdateKey& key);

}  // namespace lumivane::linux_platform
