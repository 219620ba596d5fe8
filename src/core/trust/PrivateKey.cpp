/*
 * Implements PrivateKey over a shared EVP_PKEY. The factory functions load or generate a key and
 * hand it to adopt, which attaches the OpenSsl deleter. The const members then export the key,
 * inspect it or sign with it. Each export returns empty output for an empty key, and OpenSSL
 * failures are drained through OpenSsl::takeError.
 */
#include "core/trust/PrivateKey.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/trust/OpenSsl.hpp"

namespace lumivane {

namespace {

std::string readAll(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// The n bytes of an encoding OpenSSL allocated, which it frees; empty when encoding failed.
Bytes takeDer(unsigned char* der, int n) {
  // A non-positive n means encoding failed: its error is drained and der is not freed here.
  if (n <= 0) {
    OpenSsl::takeError();
    return {};
  }
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

}  // namespace

PrivateKey PrivateKey::adopt(EVP_PKEY* key) {
  PrivateKey k;
  // A null key leaves the result empty. OpenSsl::Free releases the key when the last copy sharing
  // it goes away.
  if (key) k.key_ = std::shared_ptr<EVP_PKEY>(key, OpenSsl::Free{});
  return k;
}

PrivateKey PrivateKey::generateP256() {
  // EVP_EC_gen returns a key holding one reference, which adopt takes over.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) OpenSsl::takeError();
  return adopt(key);
}

PrivateKey PrivateKey::fromPem(std::string_view pem) {
  // BIO_new_mem_buf reads the view in place without copying, so pem must stay alive until the key
  // has been read.
  OpenSsl::Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return {};
  // A null password callback with an empty passphrase keeps OpenSSL from ever prompting on
  // the terminal for an encrypted key; such a key simply does not load.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(""));
  if (!key) OpenSsl::takeError();
  return adopt(key);
}

std::string PrivateKey::pkcs8Pem() const {
  if (!key_) return {};
  OpenSsl::Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  // A null cipher and null password write the key unencrypted.
  if (!bio || !PEM_write_bio_PKCS8PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                             nullptr)) {
    OpenSsl::takeError();
    return {};
  }
  return readAll(bio.get());
}

Bytes PrivateKey::pkcs8Der() const {
  if (!key_) return {};
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_.get());
  if (!info) {
    OpenSsl::takeError();
    return {};
  }
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  // info is freed right after encoding, since der holds its own copy of the encoding.
  PKCS8_PRIV_KEY_INFO_free(info);
  return takeDer(der, n);
}

Bytes PrivateKey::publicKeyDer() const {
  if (!key_) return {};
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key_.get(), &der);
  return takeDer(der, n);
}

bool PrivateKey::isEllipticCurve() const {
  return key_ && EVP_PKEY_is_a(key_.get(), "EC");
}

bool PrivateKey::isP256() const {
  if (!isEllipticCurve()) return false;
  char group[64] = {};
  std::size_t len = 0;
  // len receives the group name's length, which is used instead of scanning for the terminator.
  if (!EVP_PKEY_get_group_name(key_.get(), group, sizeof group, &len)) {
    OpenSsl::takeError();
    return false;
  }
  // OpenSSL can report this curve under either name, so both are accepted.
  return std::string_view(group, len) == "prime256v1" || std::string_view(group, len) == "P-256";
}

PrivateKey::Signature PrivateKey::signSha256Digest(const Bytes& digest) const {
  if (!key_) return {std::nullopt, "no key"};
  OpenSsl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  std::size_t len = 0;
  // This first EVP_PKEY_sign call passes a null buffer, so it only reports the largest signature
  // size into len.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) <= 0)
    return {std::nullopt, OpenSsl::takeError()};
  Bytes sig(len);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) <= 0)
    return {std::nullopt, OpenSsl::takeError()};
  // DER ECDSA signatures vary in length, so the buffer is cut to the size the second call wrote.
  sig.resize(len);
  return {std::move(sig), {}};
}

bool PrivateKey::matchesCertificate(const Bytes& certificateDer) const {
  if (!key_ || certificateDer.empty()) return false;
  const unsigned char* p = certificateDer.data();
  OpenSsl::Ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
  bool match = cert && X509_check_private_key(cert.get(), key_.get()) == 1;
  // The queue is drained on every outcome, since a bad certificate or a mismatch can leave errors
  // queued.
  OpenSsl::takeError();
  return match;
}

}  // namespace lumivane
