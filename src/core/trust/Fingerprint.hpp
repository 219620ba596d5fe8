#pragma once

#include <string>
#include <string_view>

#include "core/common/Bytes.hpp"

namespace lumivane::Fingerprint {

// SHA-256 of a certificate's complete DER encoding: 64 lower-case hexadecimal digits (empty
// only if OpenSSL cannot hash).
std::string ofCertificate(const Bytes& der);

// The display form: groups of two characters joined by single spaces.
std::string grouped(std::string_view fingerprint);

// The form log lines show: the first 8 characters followed by "…".
std::string abbreviated(std::string_view fingerprint);

}  // namespace lumivane::Fingerprint
