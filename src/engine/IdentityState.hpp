#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/trust/Identity.hpp"
#include "engine/BuildInfo.hpp"
#include "engine/Published.hpp"

namespace lumivane {

// Who this copy is: fixed at construction, except the TLS identity made at sharing start.
struct IdentityState {
  struct Properties {
    Published<std::string> version{BuildInfo::version()};
    Published<bool> tlsIdentityUnavailable{false};
  } published;

  std::string deviceId;
  std::string localHostname;
  std::int64_t SHARE_TAG = 1;
  // Presented in every TLS handshake; absent means no listening, advertising or dialling.
  std::optional<Identity> localIdentity;
  std::optional<std::string> localLeafFingerprint;
};

}  // namespace lumivane
