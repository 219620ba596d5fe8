#pragma once

#include <optional>
#include <string>

#include "core/common/Bytes.hpp"

namespace lumivane::PskStore {

// Where the shared passphrase is kept: one generic password under (service, account).
inline constexpr const char* defaultService = "com.lumivane.psk";
inline constexpr const char* account = "passphrase";
// Older versions kept the passphrase in plain settings under this key.
inline constexpr const char* legacySettingsKey = "pskPassphrase";

// A stored secret as the passphrase it holds; nothing unless it is valid UTF-8.
std::optional<std::string> decodeStored(const Bytes& secret);

// What loading does with what it found.
struct LoadPlan {
  // The passphrase in force from now on.
  std::string passphrase;
  // Saved into the store before anything else happens.
  std::optional<std::string> save;
  // Remove the legacy settings key. When `save` is set, only once that save has succeeded: a
  // passphrase is never dropped from the settings before the store holds it.
  bool removeLegacyKey = false;
};

// `legacy`: the text under the legacy settings key, if any. `stored`: the passphrase the store
// holds, if any (an empty one counts as none). A passphrase already in the store wins over the
// legacy one, which is then only removed.
LoadPlan planLoad(const std::optional<std::string>& legacy,
                  const std::optional<std::string>& stored);

}  // namespace lumivane::PskStore
