#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Bytes.hpp"
#include "core/common/RandomSource.hpp"
#include "core/trust/PrivateKey.hpp"

namespace lumivane::SelfSignedCertificate {

// Validity window around the moment of creation, in seconds.
inline constexpr std::int64_t notBeforeBackdate = 3600;
inline constexpr std::int64_t lifetime = 315360000;  // 3,650 days

using Serial = std::array<std::uint8_t, 20>;

// 20 bytes from `source`; none when the source failed.
std::optional<Serial> randomSerial(const RandomSource& source);

struct Build {
  std::optional<Bytes> der;
  std::string error;  // why building failed, when der is absent
};

// The X.509 v3 certificate every copy presents: issuer and subject the one common name,
// signed with ecdsa-with-SHA256 by `key` itself, valid from now - 1 h for ten years,
// extensions basicConstraints (not a CA), keyUsage digitalSignature, extKeyUsage serverAuth
// and clientAuth, subjectAltName dNSName = the common name, in that order and none critical.
// `now` is wall-clock seconds since 1970.
Build make(std::string_view commonName, const PrivateKey& key, double now, const Serial& serial);

}  // namespace lumivane::SelfSignedCertificate
