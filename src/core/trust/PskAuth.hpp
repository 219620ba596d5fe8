#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/Bytes.hpp"
#include "core/common/RandomSource.hpp"

namespace lumivane::PskAuth {

// The passphrase proof: each side sends a fresh salt and nonce; the other answers with
// HMAC-SHA256(PBKDF2(passphrase, salt), nonce "|" binding), where the binding names both TLS
// certificates of this very connection, so a relay that terminates TLS twice cannot pass a
// proof on.

inline constexpr int iterations = 210100;
inline constexpr std::size_t saltBytes = 16;
inline constexpr std::size_t nonceBytes = 32;
inline constexpr std::size_t keyBytes = 32;

// One outstanding passphrase challenge, salt and nonce in hexadecimal.
struct Challenge {
  std::string saltHex;
  std::string nonceHex;
  friend bool operator==(const Challenge&, const Challenge&) = default;
};

using RandomSource = lumivane::RandomSource;

// Every byte as two lower-case hexadecimal digits.
std::string hex(std::span<const std::uint8_t> bytes);

// Consecutive pairs from the start, each read as one byte; a pair that is not two hexadecimal
// digits is skipped and a final unpaired character ignored.
Bytes bytes(std::string_view hexText);

// True exactly when `s` has 2 * expectedBytes characters, all hexadecimal digits (either case).
bool isValidHex(std::string_view s, std::size_t expectedBytes);

// `count` random bytes in hexadecimal; nothing when the source failed.
std::optional<std::string> randomHex(std::size_t count, const RandomSource& source);

// A fresh salt and nonce; nothing when the source failed, so that no challenge is ever made of
// predictable bytes.
std::optional<Challenge> newChallenge(const RandomSource& source);

// Both fingerprints lower-cased, in ascending order, joined by ":": the same text on both
// sides of a connection.
std::string binding(std::string_view localFingerprint, std::string_view peerFingerprint);

// PBKDF2-HMAC-SHA256 over the passphrase's bytes exactly as entered; nothing when OpenSSL
// fails.
std::optional<Bytes> deriveKey(std::string_view passphrase, std::string_view saltHex);

// The proof for a challenge, 64 hexadecimal digits. nonceHex is used exactly as the challenge
// carried it. Nothing when the derivation fails.
std::optional<std::string> response(std::string_view passphrase, std::string_view saltHex,
                                    std::string_view nonceHex, std::string_view localFingerprint,
                                    std::string_view peerFingerprint);

// The same proof from a key deriveKey made earlier: the derivation is the costly part, and
// the verifier can make it as soon as it has chosen the salt.
std::optional<std::string> responseWithKey(std::span<const std::uint8_t> key,
                                           std::string_view nonceHex,
                                           std::string_view localFingerprint,
                                           std::string_view peerFingerprint);

// Whether a received proof equals the expected one, compared in constant time. Anything that
// is not the hexadecimal form of a full-length proof on either side is refused, so that no
// empty or truncated text can ever verify.
bool verify(std::string_view expectedHex, std::string_view receivedHex);

// Same length and same bytes; visits every byte whatever the differences (true for two empty
// arrays).
bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace lumivane::PskAuth
