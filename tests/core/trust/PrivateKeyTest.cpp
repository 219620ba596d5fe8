#include "core/trust/PrivateKey.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/trust/Identity.hpp"
#include "core/trust/SelfSignedCertificate.hpp"

namespace lumivane {
namespace {

bool verifies(const PrivateKey& key, const Bytes& digest, const Bytes& signature) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  bool ok =
      ctx && EVP_PKEY_verify_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
      EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

TEST(PrivateKey, SignsADigestThatItsPublicHalfVerifies) {
  auto key = PrivateKey::generateP256();
  ASSERT_TRUE(key.isP256());
  const Bytes digest(32, 0xA5);
  auto signature = key.signSha256Digest(digest);
  ASSERT_TRUE(signature.bytes) << signature.error;
  EXPECT_EQ(signature.bytes->at(0), 0x30);  // X9.62: a DER SEQUENCE of r and s
  EXPECT_TRUE(verifies(key, digest, *signature.bytes));
  EXPECT_FALSE(verifies(PrivateKey::generateP256(), digest, *signature.bytes));

  EXPECT_FALSE(PrivateKey().signSha256Digest(digest).bytes);
}

TEST(PrivateKey, SurvivesItsPemFormAndPairsOnlyWithItsOwnCertificate) {
  auto key = PrivateKey::generateP256();
  auto built =
      SelfSignedCertificate::make("CN", key, 1767225600, SelfSignedCertificate::Serial{0x01});
  ASSERT_TRUE(built.der);

  const std::string pem = key.pkcs8Pem();
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
  auto reread = PrivateKey::fromPem(pem);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread.publicKeyDer(), key.publicKeyDer());
  EXPECT_TRUE(reread.matchesCertificate(*built.der));
  EXPECT_FALSE(PrivateKey::generateP256().matchesCertificate(*built.der));
  EXPECT_FALSE(key.matchesCertificate(Bytes{0x30, 0x00}));

  EXPECT_FALSE(PrivateKey::fromPem("not a key"));
  EXPECT_FALSE(PrivateKey::fromPem(""));

  Identity identity{*built.der, key};
  EXPECT_TRUE(identity.certificatePem().starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(identity.privateKeyPem(), pem);
}

}  // namespace
}  // namespace lumivane
