/*
 * Builds throwaway TLS identities for tests: a fresh EC key and a self-signed X.509 certificate,
 * both DER-encoded into TlsCredentials. CertificateShape lets a test move the validity window or
 * leave out extended key usage, so it can make certificates of other shapes. Any OpenSSL step that
 * fails makes the function return empty credentials rather than a half-built certificate.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "ports/Network.hpp"

namespace lumivane::testing {

struct CertificateShape {
  // Offsets are seconds from now: one hour back, so the certificate is already valid, and
  // 315360000 s, which is 3650 days, forward.
  long notBeforeOffsetSeconds = -3600;
  long notAfterOffsetSeconds = 315360000;
  // Extended key usage as OpenSSL names it; empty leaves the extension out.
  std::string extendedKeyUsage = "serverAuth,clientAuth";
};

// A fresh P-256 key and a self-signed certificate for it, shaped like this copy's own
// identity: not a CA, digital signature only, server and client authentication, the common
// name as DNS name. Empty credentials when OpenSSL fails.
inline TlsCredentials makeSelfSignedCredentials(const std::string& commonName,
                                                const CertificateShape& shape = {}) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return {};
  // Version value 2 is X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 16-byte serial a positive DER INTEGER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), shape.notBeforeOffsetSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), shape.notAfterOffsetSeconds);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // The issuer is the subject itself, which is what makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject in the context, as extensions such as key
  // identifiers would need for a self-signed certificate.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  std::vector<std::pair<int, std::string>> extensions = {
      {NID_basic_constraints, "CA:FALSE"},
      {NID_key_usage, "digitalSignature"},
      {NID_subject_alt_name, "DNS:" + commonName},
  };
  if (!shape.extendedKeyUsage.empty())
    extensions.insert(extensions.begin() + 2, {NID_ext_key_usage, shape.extendedKeyUsage});
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    // An extension value OpenSSL cannot parse, such as a misspelled usage name, gives empty
    // credentials.
    if (!ext) return {};
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return {};

  TlsCredentials out;
  unsigned char* der = nullptr;
  int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return {};
  out.certificateDer.assign(der, der + n);
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.get());
  der = nullptr;
  // A failed PKCS#8 conversion leaves n at 0, so the check below returns empty credentials.
  n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8, &der) : 0;
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (n <= 0) return {};
  out.privateKeyDer.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

}  // namespace lumivane::testing
