/*
 * Wraps the OpenSSL calls that the certificate and key code share: deleters for the owning
 * pointers, draining of the error queue, and conversions between DER and PEM. Each conversion goes
 * through an in-memory BIO. When an OpenSSL step fails, the conversion calls takeError, so no
 * stale error stays on the thread's queue to be reported by a later call.
 */
#include "core/trust/OpenSsl.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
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
  // Every entry is popped so that none shows up in a later report; only the most recent code is
  // described.
  while (unsigned long e = ERR_get_error())
    last = e;
  if (last == 0) return fallback;
  char buf[256];
  // ERR_error_string_n truncates to the 256-byte buffer and always NUL-terminates it.
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

std::optional<std::string> certificatePemFromDer(const Bytes& der) {
  const unsigned char* p = der.data();
  // d2i_X509 parses one certificate from the start of der; any bytes after it are not looked at.
  Ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!cert || !bio || !PEM_write_bio_X509(bio.get(), cert.get())) {
    takeError();
    return std::nullopt;
  }
  char* data = nullptr;
  // The memory BIO still owns data, so it is copied into the string before bio is freed on return.
  long n = BIO_get_mem_data(bio.get(), &data);
  if (n <= 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(n));
}

std::optional<Bytes> certificateDerFromPem(const std::string& pem) {
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Ptr<X509> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  unsigned char* der = nullptr;
  int n = cert ? i2d_X509(cert.get(), &der) : 0;
  if (n <= 0) {
    takeError();
    return std::nullopt;
  }
  // i2d_X509 allocated der itself because it was given a null pointer, so the bytes are copied and
  // then released with OPENSSL_free.
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

std::string pemArmour(const std::string& label, const Bytes& der) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio(bio.get(), label.c_str(), "", der.data(), static_cast<long>(der.size())) <= 0) {
    takeError();
    return {};
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::optional<Bytes> pemUnarmour(const std::string& label, const std::string& pem) {
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  std::optional<Bytes> out;
  // label == name is reached only after a successful read, so name is non-null there. A first
  // block under another label gives nothing.
  if (bio && PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1 && label == name)
    out = Bytes(data, data + length);
  // The queue is drained whether or not the read succeeded.
  takeError();
  // OPENSSL_free accepts null, so these calls also work after a failed read.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return out;
}

}  // namespace lumivane::OpenSsl
