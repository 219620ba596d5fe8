/*
 * Implements the passphrase proof. It covers hex helpers, challenges built from an injected random
 * source, PBKDF2 key derivation, an HMAC over the nonce and the connection's certificate binding,
 * and a constant-time comparison of proofs. A responder either calls response, which derives the
 * key and then wipes it, or reuses a key from deriveKey through responseWithKey. The verifier
 * computes the expected proof the same way and passes both texts to verify.
 */
#include "core/trust/PskAuth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <climits>

#include "core/common/Text.hpp"
#include "core/trust/OpenSsl.hpp"

namespace lumivane::PskAuth {

namespace {

// -1 marks a non-hexadecimal character for bytes and isValidHex.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

Bytes bytes(std::string_view hexText) {
  Bytes out;
  out.reserve(hexText.size() / 2);
  // The test i + 1 < size stops before a lone final character. For "0g1f2", "0g" is skipped, "1f"
  // gives 0x1f and "2" is ignored.
  for (std::size_t i = 0; i + 1 < hexText.size(); i += 2) {
    int hi = hexDigit(hexText[i]);
    int lo = hexDigit(hexText[i + 1]);
    if (hi < 0 || lo < 0) continue;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

bool isValidHex(std::string_view s, std::size_t expectedBytes) {
  return s.size() == 2 * expectedBytes &&
         std::all_of(s.begin(), s.end(), [](char c) { return hexDigit(c) >= 0; });
}

std::optional<std::string> randomHex(std::size_t count, const RandomSource& source) {
  Bytes buffer(count);
  // An unset source counts as a failure, and the buffer is used only when the source reports
  // success.
  if (!source || !source(buffer)) return std::nullopt;
  return hex(buffer);
}

std::optional<Challenge> newChallenge(const RandomSource& source) {
  auto salt = randomHex(saltBytes, source);
  // The nonce is drawn only after the salt succeeded, so a single failure stops the whole
  // challenge.
  auto nonce = salt ? randomHex(nonceBytes, source) : std::nullopt;
  if (!nonce) return std::nullopt;
  return Challenge{std::move(*salt), std::move(*nonce)};
}

std::string binding(std::string_view localFingerprint, std::string_view peerFingerprint) {
  std::string a = Text::lowercased(localFingerprint);
  std::string b = Text::lowercased(peerFingerprint);
  // Sorting makes the text the same whichever side builds it: ("B2", "a1") and ("a1", "b2") both
  // give "a1:b2".
  if (b < a) std::swap(a, b);
  return a + ":" + b;
}

std::optional<Bytes> deriveKey(std::string_view passphrase, std::string_view saltHex) {
  // bytes() skips malformed pairs, so a malformed salt yields a shorter salt rather than an error.
  const Bytes salt = bytes(saltHex);
  Bytes key(keyBytes);
  // The INT_MAX checks keep the casts to int from wrapping before OpenSSL receives the lengths.
  if (passphrase.size() > INT_MAX || salt.size() > INT_MAX ||
      PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    OpenSsl::takeError();
    return std::nullopt;
  }
  return key;
}

std::optional<std::string> response(std::string_view passphrase, std::string_view saltHex,
                                    std::string_view nonceHex, std::string_view localFingerprint,
                                    std::string_view peerFingerprint) {
  auto key = deriveKey(passphrase, saltHex);
  if (!key) return std::nullopt;
  auto proof = responseWithKey(*key, nonceHex, localFingerprint, peerFingerprint);
  // The derived key is wiped before returning, whether or not the HMAC succeeded.
  OPENSSL_cleanse(key->data(), key->size());
  return proof;
}

std::optional<std::string> responseWithKey(std::span<const std::uint8_t> key,
                                           std::string_view nonceHex,
                                           std::string_view localFingerprint,
                                           std::string_view peerFingerprint) {
  const std::string message =
      std::string(nonceHex) + "|" + binding(localFingerprint, peerFingerprint);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  const bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
                       &macLength) != nullptr &&
                  macLength == keyBytes;
  if (!ok) {
    OpenSsl::takeError();
    return std::nullopt;
  }
  return hex(std::span<const std::uint8_t>(mac, macLength));
}

bool verify(std::string_view expectedHex, std::string_view receivedHex) {
  // Both texts must be exactly 64 hex digits before anything is compared. Case no longer matters
  // once they are decoded to bytes, so "AB…" matches "ab…".
  if (!isValidHex(expectedHex, keyBytes) || !isValidHex(receivedHex, keyBytes)) return false;
  return constantTimeEquals(bytes(expectedHex), bytes(receivedHex));
}

bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // The early return for empty spans means CRYPTO_memcmp is never handed a possibly null pointer.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lumivane::PskAuth
