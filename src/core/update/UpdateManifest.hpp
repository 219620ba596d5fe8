#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivane {

// The update feed's JSON manifest. Every member is optional and unknown members are ignored;
// a member of the wrong type or an address that is not valid makes the whole manifest
// unreadable.
struct UpdateManifest {
  // The member holding this edition's own entry; the other editions' entries are ignored.
  static constexpr std::string_view kPlatformKey = "linux";

  struct Platform {
    std::optional<std::string> version;
    std::optional<std::string> url;
    std::optional<std::string> signature;
    std::optional<std::string> signatureUrl;
  };

  std::optional<std::string> version;
  std::optional<std::string> url;
  // The archive's detached signature in base64, or where to fetch it ("signatureUrl");
  // without either it is fetched from beside the archive (the archive's address + ".sig").
  std::optional<std::string> signature;
  std::optional<std::string> signatureUrl;
  std::optional<std::string> notes;
  std::optional<Platform> platform;

  static std::optional<UpdateManifest> decode(std::string_view body);

  // The platform entry's field when it has one, else the top-level one, each chosen
  // separately.
  std::optional<std::string> offeredVersion() const;
  std::optional<std::string> offeredUrl() const;
  std::optional<std::string> offeredSignature() const;
  std::optional<std::string> offeredSignatureUrl() const;
};

// An address as the feed may give it: a URI reference of allowed characters and well-formed
// percent escapes. An absolute one also starts with a scheme ("https:").
bool isValidAddress(std::string_view text, bool absolute);

}  // namespace lumivane
