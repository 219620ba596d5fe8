#include "core/trust/OpenSsl.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace lumivane::OpenSsl {

void Free::operator()(BIO* p) const {
  BIO_free_all(p);
}
void Free::operator()(BIGNUM* p) const {
  BN_free(p);
}
void Free::operator()(ASN1_STRING* p) const {
  ASN1_STRING_free(p);
}
void Free::operator()(EVP_MD_CTX* p) const {
  EVP_MD_CTX_free(p);
}
void Free::operator()(EVP_PKEY* p) const {
  EVP_PKEY_free(p);
}
void Free::operator()(EVP_PKEY_CTX* p) const {
  EVP_PKEY_CTX_free(p);
}
void Free::operator()(X509* p) const {
  X509_free(p);
}
void Free::operator()(X509_NAME* p) const {
  X509_NAME_free(p);
}

std::string takeError(const std::string& fallback) {
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error())
    last = e;
  if (last == 0) return fallback;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

}  // namespace lumivane::OpenSsl
