#pragma once

#include <memory>
#include <optional>
#include <string>

#include <openssl/types.h>

#include "core/common/Bytes.hpp"

namespace lumivane::OpenSsl {

// Owning pointers for the OpenSSL objects the certificate and key code handles.
struct Free {
  void operator()(BIO* p) const;
  void operator()(BIGNUM* p) const;
  void operator()(ASN1_STRING* p) const;
  void operator()(EVP_MD_CTX* p) const;
  void operator()(EVP_PKEY* p) const;
  void operator()(EVP_PKEY_CTX* p) const;
  void operator()(X509* p) const;
  void operator()(X509_NAME* p) const;
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Empties the calling thread's OpenSSL error queue and describes its most recent entry, or
// gives `fallback` when the queue was empty.
std::string takeError(const std::string& fallback = "unknown OpenSSL error");

// A certificate between its DER bytes and its "CERTIFICATE" PEM text; nothing when the input
// holds no certificate.
std::optional<std::string> certificatePemFromDer(const Bytes& der);
std::optional<Bytes> certificateDerFromPem(const std::string& pem);
// Any DER bytes in PEM armour under `label` (such as "PRIVATE KEY"), unchecked.
std::string pemArmour(const std::string& label, const Bytes& der);
// The bytes of the first PEM block when it carries `label`.
std::optional<Bytes> pemUnarmour(const std::string& label, const std::string& pem);

}  // namespace lumivane::OpenSsl
