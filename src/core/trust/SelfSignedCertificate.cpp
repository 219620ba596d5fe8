/*
 * Builds a self-signed X.509 v3 certificate with OpenSSL and returns it DER-encoded, or an error
 * text naming the step that failed. make fills a fresh X509 in a fixed order: version, serial,
 * names, validity, public key, then four extensions. It then signs it with the same key and
 * encodes it. A failing step returns at once, and the OpenSsl::Ptr and local unique_ptr holders
 * free whatever was allocated so far.
 */
#include "core/trust/SelfSignedCertificate.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cmath>
#include <ctime>
#include <memory>

#include "core/trust/OpenSsl.hpp"

namespace lumivane::SelfSignedCertificate {

namespace {

// Adapts an OpenSSL free function into a deleter type, so each extension value below is released
// by its own free function, early returns included.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using BasicConstraintsPtr =
    std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>>;
using KeyUsagePtr =
    std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
using ExtendedKeyUsagePtr =
    std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

Build failure(const std::string& what) {
  return {std::nullopt, what + ": " + OpenSsl::takeError()};
}

// X509_add1_ext_i2d encodes value into a new non-critical extension appended after those already
// present, so the call order in make fixes the extension order; value stays owned by the caller
// and its holder still frees it.
bool addExtension(X509* cert, int nid, void* value) {
  return X509_add1_ext_i2d(cert, nid, value, /*crit=*/0, X509V3_ADD_APPEND) == 1;
}

}  // namespace

std::optional<Serial> randomSerial(const RandomSource& source) {
  Serial serial{};
  if (!source || !source(serial)) return std::nullopt;
  return serial;
}

Build make(std::string_view commonName, const PrivateKey& key, double now, const Serial& serial) {
  if (!key.isEllipticCurve()) return {std::nullopt, "the signing key is not an elliptic-curve key"};
  if (!std::isfinite(now)) return {std::nullopt, "the current time is not a number"};
  // Fractions are dropped toward the earlier second: now = 100000.9 gives t = 100000, so notBefore
  // is 96400 and notAfter is 315460000.
  const auto t = static_cast<std::time_t>(std::floor(now));

  OpenSsl::Ptr<X509> cert(X509_new());
  if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) return failure("version");

  // BN_to_ASN1_INTEGER writes the minimal positive encoding: leading zero bytes dropped, a
  // zero byte in front when the top bit is set.
  OpenSsl::Ptr<BIGNUM> bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  OpenSsl::Ptr<ASN1_INTEGER> number(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr);
  if (!number || !X509_set_serialNumber(cert.get(), number.get())) return failure("serial number");

  OpenSsl::Ptr<X509_NAME> name(X509_NAME_new());
  // Each setter stores its own copy of the name, so one object serves both and is freed by its
  // holder; equal issuer and subject make the certificate self-issued.
  if (!name ||
      !X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(commonName.data()),
                                  static_cast<int>(commonName.size()), -1, 0) ||
      !X509_set_subject_name(cert.get(), name.get()) ||
      !X509_set_issuer_name(cert.get(), name.get()))
    return failure("name");

  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), t - notBeforeBackdate) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), t + lifetime))
    return failure("validity");

  if (!X509_set_pubkey(cert.get(), key.get())) return failure("public key");

  BasicConstraintsPtr basic(BASIC_CONSTRAINTS_new());
  if (!basic) return failure("basicConstraints");
  basic->ca = 0;
  if (!addExtension(cert.get(), NID_basic_constraints, basic.get()))
    return failure("basicConstraints");

  KeyUsagePtr usage(ASN1_BIT_STRING_new());
  if (!usage || !ASN1_BIT_STRING_set_bit(usage.get(), 0, 1) ||  // digitalSignature
      !addExtension(cert.get(), NID_key_usage, usage.get()))
    return failure("keyUsage");

  ExtendedKeyUsagePtr extended(sk_ASN1_OBJECT_new_null());
  if (!extended || !sk_ASN1_OBJECT_push(extended.get(), OBJ_nid2obj(NID_server_auth)) ||
      !sk_ASN1_OBJECT_push(extended.get(), OBJ_nid2obj(NID_client_auth)) ||
      !addExtension(cert.get(), NID_ext_key_usage, extended.get()))
    return failure("extKeyUsage");

  GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* dns = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  // Until dns and text are joined and pushed, nothing owns them, so this failure path frees both
  // by hand.
  if (!names || !dns || !text ||
      !ASN1_STRING_set(text, commonName.data(), static_cast<int>(commonName.size()))) {
    GENERAL_NAME_free(dns);
    ASN1_IA5STRING_free(text);
    return failure("subjectAltName");
  }
  GENERAL_NAME_set0_value(dns, GEN_DNS, text);
  // On success the names stack owns dns, and through it text, and GeneralNamesPtr frees them; on
  // failure freeing dns also frees text.
  if (!sk_GENERAL_NAME_push(names.get(), dns)) {
    GENERAL_NAME_free(dns);
    return failure("subjectAltName");
  }
  if (!addExtension(cert.get(), NID_subject_alt_name, names.get()))
    return failure("subjectAltName");

  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return failure("signature");

  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself; the bytes are copied into out and the
  // buffer released with OPENSSL_free.
  int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return failure("DER encoding");
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return {std::move(out), {}};
}

}  // namespace lumivane::SelfSignedCertificate
