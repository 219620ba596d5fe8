/*
 * Decodes the update feed's JSON manifest and checks the addresses it gives. decode reads the
 * top-level members and the entry under kPlatformKey through readString and readAddress, and
 * rejects the whole manifest on any wrong type or invalid address. The offered accessors then
 * merge the two levels member by member.
 */
#include "core/update/UpdateManifest.hpp"

#include <cctype>
#include <nlohmann/json.hpp>

namespace lumivane {

namespace {

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Unreserved and reserved URI characters; '%' is handled by the caller, so for example a space
// rejects the address.
bool isAddressCharacter(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool hasScheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

// Decodes one optional string member into `out`; false when the member has the wrong type.
// A null member counts as absent.
bool readString(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readAddress(const nlohmann::json& object, const char* key, bool absolute,
                 std::optional<std::string>& out) {
  return readString(object, key, out) && (!out || isValidAddress(*out, absolute));
}

}  // namespace

bool isValidAddress(std::string_view text, bool absolute) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // An escape needs two hex digits after it: "%2F" passes and the loop skips both digits,
      // while a trailing "%2" fails.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!isAddressCharacter(text[i])) {
      return false;
    }
  }
  return !absolute || hasScheme(text);
}

std::optional<UpdateManifest> UpdateManifest::decode(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;

  UpdateManifest manifest;
  if (!readString(json, "version", manifest.version) ||
      !readAddress(json, "url", true, manifest.url) || !readString(json, "notes", manifest.notes) ||
      !readString(json, "signature", manifest.signature) ||
      !readAddress(json, "signatureUrl", true, manifest.signatureUrl))
    return std::nullopt;

  // Platform addresses may be relative (absolute is false), unlike the top-level ones; the
  // platform entry has no notes.
  auto entry = json.find(kPlatformKey);
  if (entry != json.end() && !entry->is_null()) {
    if (!entry->is_object()) return std::nullopt;
    Platform platform;
    if (!readString(*entry, "version", platform.version) ||
        !readAddress(*entry, "url", false, platform.url) ||
        !readString(*entry, "signature", platform.signature) ||
        !readAddress(*entry, "signatureUrl", false, platform.signatureUrl))
      return std::nullopt;
    manifest.platform = std::move(platform);
  }
  return manifest;
}

// E.g. a platform entry holding only version "2.0" gives offeredVersion "2.0" but takes offeredUrl
// from the top level.
std::optional<std::string> UpdateManifest::offeredVersion() const {
  if (platform && platform->version) return platform->version;
  return version;
}

std::optional<std::string> UpdateManifest::offeredUrl() const {
  if (platform && platform->url) return platform->url;
  return url;
}

std::optional<std::string> UpdateManifest::offeredSignature() const {
  if (platform && platform->signature) return platform->signature;
  return signature;
}

std::optional<std::string> UpdateManifest::offeredSignatureUrl() const {
  if (platform && platform->signatureUrl) return platform->signatureUrl;
  return signatureUrl;
}

}  // namespace lumivane
