#include "core/trust/PskAuth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace lumivane {
namespace {

// Fingerprints of two certificates, and of a relay's that sits between them.
const std::string kFingerprintA =
    "b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7";
const std::string kFingerprintB =
    "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f";
const std::string kFingerprintRelay(64, 'e');

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// A source that counts up from `next`, so challenges are known in advance.
PskAuth::RandomSource counting(std::uint8_t next) {
  return [next](std::span<std::uint8_t> out) mutable {
    for (auto& b : out)
      b = next++;
    return true;
  };
}

// Values computed independently of OpenSSL (Python's hashlib and hmac), so a wrong iteration
// count, salt decoding or message layout cannot pass by agreeing with itself.
TEST(PskAuth, MatchesAnIndependentDerivationAndProof) {
  const std::string salt = "000102030405060708090a0b0c0d0e0f";
  const std::string nonce = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";

  auto key = PskAuth::deriveKey("correct horse", salt);
  ASSERT_TRUE(key);
  EXPECT_EQ(PskAuth::hex(*key), "fb33657d44c99bb69480ef6ddeb09ee3335eb24c15a691e3a4b8384a6c65ad6c");
  // The passphrase exactly as entered: no Unicode normalisation.
  EXPECT_EQ(PskAuth::hex(*PskAuth::deriveKey("caf\u00e9", salt)),
            "cc73889a72fc2414e0f7e969b96f6caa5e90bb5f106a67435278a0db53235af8");
  // Upper-case salt digits name the same bytes.
  EXPECT_EQ(PskAuth::deriveKey("correct horse", upper(salt)), key);

  // The binding lower-cases the fingerprints; the nonce goes in exactly as carried.
  EXPECT_EQ(PskAuth::response("correct horse", salt, nonce, upper(kFingerprintA), kFingerprintB),
            "530370af718e1200050eecbc75b7bf43c4980f976f1d2e0375910bdc05a307bd");
  EXPECT_NE(PskAuth::response("correct horse", salt, upper(nonce), kFingerprintA, kFingerprintB),
            "530370af718e1200050eecbc75b7bf43c4980f976f1d2e0375910bdc05a307bd");
}

// One side answers the other's challenge; the challenger computes what it expects from its
// own view of the connection (local and peer swapped) and verifies.
TEST(PskAuth, TheChallengerAcceptsExactlyTheSamePassphraseOnTheSameConnection) {
  struct Case {
    const char* name;
    std::string responderPassphrase;
    std::string challengerPassphrase;
    std::string responderSeesPeer;  // the certificate the responder's TLS peer presented
    bool verifies;
  };
  const Case cases[] = {
      {"same passphrase", "open sesame", "open sesame", kFingerprintB, true},
      {"trailing blank", "open sesame ", "open sesame", kFingerprintB, false},
      {"case differs", "Open sesame", "open sesame", kFingerprintB, false},
      {"composed against decomposed", "caf\u00e9", "cafe\u0301", kFingerprintB, false},
      // A relay terminating TLS on both sides: the responder talks to the relay's certificate.
      {"answered through a relay", "open sesame", "open sesame", kFingerprintRelay, false},
  };
  auto challenge = PskAuth::newChallenge(counting(7));
  ASSERT_TRUE(challenge);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proof = PskAuth::response(c.responderPassphrase, challenge->saltHex, challenge->nonceHex,
                                   kFingerprintA, c.responderSeesPeer);
    auto expected = PskAuth::response(c.challengerPassphrase, challenge->saltHex,
                                      challenge->nonceHex, kFingerprintB, kFingerprintA);
    ASSERT_TRUE(proof && expected);
    EXPECT_TRUE(PskAuth::isValidHex(*proof, PskAuth::keyBytes));
    EXPECT_EQ(PskAuth::verify(*expected, *proof), c.verifies);
  }
}

TEST(PskAuth, BindingIsTheSameFromBothEndsAndIgnoresCase) {
  const std::string expected = kFingerprintB + ":" + kFingerprintA;  // ascending order
  EXPECT_EQ(PskAuth::binding(kFingerprintA, kFingerprintB), expected);
  EXPECT_EQ(PskAuth::binding(kFingerprintB, kFingerprintA), expected);
  EXPECT_EQ(PskAuth::binding(upper(kFingerprintA), kFingerprintB), expected);
  EXPECT_EQ(PskAuth::binding(kFingerprintB, upper(kFingerprintA)), expected);
  // Lower-cased before sorting: upper-case letters would otherwise sort before lower-case ones.
  EXPECT_EQ(PskAuth::binding("ab", "C0"), "ab:c0");
  EXPECT_EQ(PskAuth::binding("C0", "ab"), "ab:c0");
}

TEST(PskAuth, HexRules) {
  struct Valid {
    std::string text;
    std::size_t bytes;
    bool valid;
  };
  const Valid validity[] = {
      {std::string(32, 'a'), 16, true},
      {std::string(31, 'a'), 16, false},
      {std::string(33, 'a'), 16, false},
      {"0123456789abcdefABCDEF0123456789", 16, true},
      {"0123456789abcdefABCDEF012345678g", 16, false},
      {"0123456789abcdef 0123456789abcde", 16, false},
      {"+123456789abcdef0123456789abcdef", 16, false},
      {std::string(62, '0') + "\u00e9", 32, false},  // 64 bytes, one character is not a digit
      {std::string(64, 'f'), 32, true},
      {"", 0, true},
      {"", 16, false},
  };
  for (const Valid& v : validity)
    EXPECT_EQ(PskAuth::isValidHex(v.text, v.bytes), v.valid) << '"' << v.text << '"';

  struct Decode {
    std::string text;
    Bytes bytes;
  };
  const Decode decodes[] = {
      {"", {}},          {"00ff7A", {0x00, 0xff, 0x7a}},
      {"0a0", {0x0a}},    // a final unpaired character is ignored
      {"zz0a", {0x0a}},   // a pair that does not parse is skipped
      {"0z0a1", {0x0a}},  // pairs are taken from the start, never re-aligned
      {"-1+f", {}},       // signs are not digits
  };
  for (const Decode& d : decodes)
    EXPECT_EQ(PskAuth::bytes(d.text), d.bytes) << '"' << d.text << '"';

  EXPECT_EQ(PskAuth::hex(Bytes{0x00, 0x0a, 0xf0, 0xff}), "000af0ff");
}

TEST(PskAuth, VerifyComparesProofBytesAndFailsClosed) {
  const std::string proof = "530370af718e1200050eecbc75b7bf43c4980f976f1d2e0375910bdc05a307bd";
  std::string lastDigitDiffers = proof;
  lastDigitDiffers.back() = 'c';
  std::string firstDigitDiffers = proof;
  firstDigitDiffers.front() = '4';
  struct Case {
    std::string expected;
    std::string received;
    bool verifies;
  };
  const Case cases[] = {
      {proof, proof, true},
      {proof, upper(proof), true},  // the same bytes
      {proof, lastDigitDiffers, false},
      {proof, firstDigitDiffers, false},
      {proof, proof.substr(0, 62), false},
      {proof, proof + "00", false},
      {"", "", false},  // a missing proof never verifies, even against a missing expectation
      {std::string(64, 'z'), std::string(64, 'z'), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PskAuth::verify(c.expected, c.received), c.verifies) << c.received;

  EXPECT_TRUE(PskAuth::constantTimeEquals(Bytes{}, Bytes{}));
  EXPECT_TRUE(PskAuth::constantTimeEquals(Bytes{1, 2, 3}, Bytes{1, 2, 3}));
  EXPECT_FALSE(PskAuth::constantTimeEquals(Bytes{1, 2, 3}, Bytes{1, 2, 4}));
  EXPECT_FALSE(PskAuth::constantTimeEquals(Bytes{1, 2}, Bytes{1, 2, 3}));
  EXPECT_FALSE(PskAuth::constantTimeEquals(Bytes{}, Bytes{0}));
}

TEST(PskAuth, ChallengesComeFromTheRandomSourceAndNeverFromAFailedOne) {
  auto known = PskAuth::newChallenge(counting(0));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->saltHex, "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(known->nonceHex, "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f");

  // Each challenge draws fresh bytes from the source it is given.
  const auto source = counting(0xa0);
  auto a = PskAuth::newChallenge(source);
  auto b = PskAuth::newChallenge(source);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(PskAuth::isValidHex(a->saltHex, PskAuth::saltBytes));
  EXPECT_TRUE(PskAuth::isValidHex(a->nonceHex, PskAuth::nonceBytes));
  EXPECT_TRUE(std::none_of(a->nonceHex.begin(), a->nonceHex.end(),
                           [](unsigned char c) { return std::isupper(c); }));
  EXPECT_NE(*a, *b);

  int calls = 0;
  auto failsSecond = [&calls](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), 0);
    return ++calls < 2;
  };
  EXPECT_FALSE(PskAuth::newChallenge(failsSecond));
  EXPECT_FALSE(PskAuth::newChallenge(PskAuth::RandomSource{}));
  EXPECT_EQ(PskAuth::randomHex(3, counting(0xfe)), "feff00");
}

// The verifier derives the key as soon as it sends its challenge and makes the proof from it
// when the answer comes: the same proof as in one step.
TEST(PskAuth, AProofFromAKeyDerivedEarlierIsTheSameProof) {
  const std::string salt = "000102030405060708090a0b0c0d0e0f";
  const std::string nonce = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
  auto key = PskAuth::deriveKey("correct horse", salt);
  ASSERT_TRUE(key);
  EXPECT_EQ(PskAuth::responseWithKey(*key, nonce, upper(kFingerprintA), kFingerprintB),
            "530370af718e1200050eecbc75b7bf43c4980f976f1d2e0375910bdc05a307bd");
  EXPECT_EQ(PskAuth::responseWithKey(*key, nonce, kFingerprintB, kFingerprintA),
            PskAuth::response("correct horse", salt, nonce, kFingerprintA, kFingerprintB));
}

}  // namespace
}  // namespace lumivane
