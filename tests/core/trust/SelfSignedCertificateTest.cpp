#include "core/trust/SelfSignedCertificate.hpp"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace lumivane {
namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse(const Bytes& der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // The whole encoding is one certificate, nothing trailing.
  EXPECT_EQ(p, der.data() + der.size());
  return cert;
}

std::int64_t seconds(const ASN1_TIME* t) {
  std::tm tm{};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
  return static_cast<std::int64_t>(timegm(&tm));
}

Bytes bytesOf(const ASN1_STRING* s) {
  const unsigned char* p = ASN1_STRING_get0_data(s);
  return Bytes(p, p + ASN1_STRING_length(s));
}

// The content octets of the serial number's DER INTEGER.
Bytes serialContent(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &der);
  Bytes tlv(der, der + n);
  OPENSSL_free(der);
  EXPECT_EQ(tlv.at(0), 0x02);  // INTEGER
  EXPECT_EQ(tlv.at(1), tlv.size() - 2);
  return Bytes(tlv.begin() + 2, tlv.end());
}

SelfSignedCertificate::Serial serialOf(std::initializer_list<std::uint8_t> head,
                                       std::uint8_t fill) {
  SelfSignedCertificate::Serial s;
  s.fill(fill);
  std::copy(head.begin(), head.end(), s.begin());
  return s;
}

class SelfSignedCertificateTest : public ::testing::TestWithParam<double> {
 protected:
  const std::string cn = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  PrivateKey key = PrivateKey::generateP256();
};

TEST_P(SelfSignedCertificateTest, CarriesExactlyTheFieldsPeersExpect) {
  const double now = GetParam();
  const auto serial = serialOf({0x12, 0x34}, 0x56);
  auto built = SelfSignedCertificate::make(cn, key, now, serial);
  ASSERT_TRUE(built.der) << built.error;
  auto cert = parse(*built.der);
  ASSERT_TRUE(cert);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  EXPECT_EQ(serialContent(cert.get()), Bytes(serial.begin(), serial.end()));

  // ecdsa-with-SHA256 in both places, without parameters, and signed by its own key.
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  const X509_ALGOR* outer = nullptr;
  X509_get0_signature(nullptr, &outer, cert.get());
  const X509_ALGOR* inner = X509_get0_tbs_sigalg(cert.get());
  for (const X509_ALGOR* alg : {outer, inner}) {
    const ASN1_OBJECT* oid = nullptr;
    int paramType = 0;
    X509_ALGOR_get0(&oid, &paramType, nullptr, alg);
    EXPECT_EQ(OBJ_obj2nid(oid), NID_ecdsa_with_SHA256);
    EXPECT_EQ(paramType, V_ASN1_UNDEF);
  }
  EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
  EXPECT_NE(X509_verify(cert.get(), PrivateKey::generateP256().get()), 1);

  // Issuer and subject: one RDN with one commonName.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, 0);
  EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_commonName);
  auto value = bytesOf(X509_NAME_ENTRY_get_data(entry));
  EXPECT_EQ(std::string(value.begin(), value.end()), cn);
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);

  const auto t = static_cast<std::int64_t>(std::floor(now));
  EXPECT_EQ(seconds(X509_get0_notBefore(cert.get())), t - 3600);
  EXPECT_EQ(seconds(X509_get0_notAfter(cert.get())), t + 315360000);

  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()), 1);

  // Extensions in this order, none critical, with these exact encodings.
  ASSERT_EQ(X509_get_ext_count(cert.get()), 4);
  const int order[] = {NID_basic_constraints, NID_key_usage, NID_ext_key_usage,
                       NID_subject_alt_name};
  for (int i = 0; i < 4; ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), order[i]) << "extension " << i;
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), 0) << "extension " << i;
  }
  // basicConstraints: an empty SEQUENCE, cA absent (false) and no path length.
  EXPECT_EQ(bytesOf(X509_EXTENSION_get_data(X509_get_ext(cert.get(), 0))), (Bytes{0x30, 0x00}));
  // keyUsage: a BIT STRING with only bit 0 (digitalSignature).
  EXPECT_EQ(bytesOf(X509_EXTENSION_get_data(X509_get_ext(cert.get(), 1))),
            (Bytes{0x03, 0x02, 0x07, 0x80}));

  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert.get(), NID_ext_key_usage, nullptr, nullptr));
  ASSERT_TRUE(eku);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 2);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_server_auth);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 1)), NID_client_auth);
  EXTENDED_KEY_USAGE_free(eku);

  auto* san = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_TRUE(san);
  ASSERT_EQ(sk_GENERAL_NAME_num(san), 1);
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(san, 0);
  ASSERT_EQ(name->type, GEN_DNS);
  auto dns = bytesOf(name->d.dNSName);
  EXPECT_EQ(std::string(dns.begin(), dns.end()), cn);
  GENERAL_NAMES_free(san);
}

// A fractional now, and one whose ten-year end lies past 2049 (GeneralizedTime).
INSTANTIATE_TEST_SUITE_P(Times, SelfSignedCertificateTest,
                         ::testing::Values(1767225600.75, 2400000000.0));

TEST(SelfSignedCertificate, SerialIsTheMinimalPositiveInteger) {
  struct Case {
    SelfSignedCertificate::Serial serial;
    Bytes content;
  };
  auto repeat = [](std::size_t n, std::uint8_t b) { return Bytes(n, b); };
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      // top bit set: a zero byte in front keeps it positive
      {serialOf({}, 0xFF), join({0x00}, repeat(20, 0xFF))},
      {serialOf({0x80}, 0x00), join({0x00, 0x80}, repeat(19, 0x00))},
      // leading zero bytes dropped
      {serialOf({0x00, 0x00, 0x7F}, 0x01), join({0x7F}, repeat(17, 0x01))},
      {serialOf({0x00, 0x80}, 0x02), join({0x00, 0x80}, repeat(18, 0x02))},
      {serialOf({}, 0x00), Bytes{0x00}},
  };
  auto key = PrivateKey::generateP256();
  for (const auto& c : cases) {
    auto built = SelfSignedCertificate::make("CN", key, 1767225600, c.serial);
    ASSERT_TRUE(built.der) << built.error;
    auto cert = parse(*built.der);
    ASSERT_TRUE(cert);
    EXPECT_EQ(serialContent(cert.get()), c.content);
  }
}

TEST(SelfSignedCertificate, RandomSerialsComeFromTheSourceAndNeverFromAFailedOne) {
  std::uint8_t next = 0;
  const RandomSource counting = [&next](std::span<std::uint8_t> out) {
    for (auto& b : out)
      b = next++;
    return true;
  };
  const auto first = SelfSignedCertificate::randomSerial(counting);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->front(), 0x00);
  EXPECT_EQ(first->back(), 0x13);
  EXPECT_NE(SelfSignedCertificate::randomSerial(counting), first);
  EXPECT_FALSE(SelfSignedCertificate::randomSerial([](std::span<std::uint8_t>) { return false; }));
  EXPECT_FALSE(SelfSignedCertificate::randomSerial(RandomSource{}));
}

TEST(SelfSignedCertificate, FailsWithAReasonInsteadOfSigningBadInput) {
  const auto serial = serialOf({0x12}, 0x34);
  auto noKey = SelfSignedCertificate::make("CN", PrivateKey(), 1767225600, serial);
  EXPECT_FALSE(noKey.der);
  EXPECT_FALSE(noKey.error.empty());
  auto noTime = SelfSignedCertificate::make("CN", PrivateKey::generateP256(),
                                            std::numeric_limits<double>::quiet_NaN(), serial);
  EXPECT_FALSE(noTime.der);
  EXPECT_FALSE(noTime.error.empty());
}

}  // namespace
}  // namespace lumivane
