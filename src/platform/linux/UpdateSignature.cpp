/*
 * Turns the configure-time hex key into 32 raw bytes, accepts a served signature either as 64 raw
 * bytes or as their 88-character base64 text, and checks an Ed25519 signature with OpenSSL. The
 * output of decodeUpdateSignature is the input verifyUpdateSignature expects; any failure gives
 * none or false.
 */
#include "platform/linux/UpdateSignature.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <memory>

namespace lumivane::linux_platform {

namespace {

#ifdef LUMIVANE_UPDATE_PUBLIC_KEY
constexpr std::string_view kBuiltInKey = LUMIVANE_UPDATE_PUBLIC_KEY;
#else
constexpr std::string_view kBuiltInKey = "";
#endif

// Returns -1 for anything that is not a hexadecimal digit, in either case.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::size_t kSignatureBytes = 64;

}  // namespace

std::optional<UpdateKey> builtInUpdateKey() {
  // 32 key bytes need exactly 64 hex digits; any other length gives no key.
  if (kBuiltInKey.size() != 64) return std::nullopt;
  UpdateKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    int high = hexValue(kBuiltInKey[2 * i]), low = hexValue(kBuiltInKey[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits per byte, high digit first: "a3" gives 10*16+3 = 163.
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

std::optional<std::string> decodeUpdateSignature(std::string_view text) {
  // Exactly 64 bytes are taken as raw before any trimming, even when they are printable text.
  if (text.size() == kSignatureBytes) return std::string(text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  // 64 bytes are 88 base64 characters, the last two of them padding.
  if (text.size() != 88 || text.substr(86) != "==") return std::nullopt;
  // 88 base64 characters decode to 88/4*3 = 66 bytes, padding included.
  unsigned char out[66];
  const int length = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length != 66) return std::nullopt;  // the block count includes the two padding bytes
  // Keeps the first 64 bytes; the last two stand for the padding.
  return std::string(reinterpret_cast<const char*>(out), kSignatureBytes);
}

bool verifyUpdateSignature(std::string_view message, std::string_view signature,
                           const UpdateKey& key) {
  // An Ed25519 signature is always 64 bytes; any other length fails before OpenSSL is called.
  if (signature.size() != kSignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!pkey || !context) return false;
  // Ed25519 takes no separate digest, so the digest is null and the message goes through the
  // one-shot EVP_DigestVerify.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace lumivane::linux_platform
