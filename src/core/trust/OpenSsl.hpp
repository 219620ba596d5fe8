#pragma once

#include <memory>
#include <string>

#include <openssl/types.h>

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

}  // namespace lumivane::OpenSsl
