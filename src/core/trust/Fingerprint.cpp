/*
 * Hashes a certificate's DER bytes with OpenSSL SHA-256 into lower-case hex, and reformats such
 * text for display and for logs.
 */
#include "core/trust/Fingerprint.hpp"

#include <openssl/evp.h>

#include "core/common/Text.hpp"

namespace lumivane::Fingerprint {

std::string ofCertificate(const Bytes& der) {
  unsigned char digest[32];
  unsigned int len = 0;
  // A length other than 32 counts as a failure, so the result is either 64 digits or empty.
  if (!EVP_Digest(der.data(), der.size(), digest, &len, EVP_sha256(), nullptr) || len != 32)
    return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

std::string grouped(std::string_view fingerprint) {
  std::string out;
  // Takes two characters per pass, as Text::prefixBytes measures them: "ab12cd" becomes "ab 12
  // cd".
  while (!fingerprint.empty()) {
    std::size_t n = Text::prefixBytes(fingerprint, 2);
    if (!out.empty()) out.push_back(' ');
    out.append(fingerprint.substr(0, n));
    fingerprint.remove_prefix(n);
  }
  return out;
}

std::string abbreviated(std::string_view fingerprint) {
  return std::string(Text::prefix(fingerprint, 8)) + "…";
}

}  // namespace lumivane::Fingerprint
