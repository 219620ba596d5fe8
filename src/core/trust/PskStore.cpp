/*
 * Checks stored secret bytes for valid UTF-8, and decides from the legacy settings value and the
 * store's value which passphrase applies and what to migrate.
 */
#include "core/trust/PskStore.hpp"

#include "core/common/Text.hpp"

namespace lumivane::PskStore {

std::optional<std::string> decodeStored(const Bytes& secret) {
  std::string text(secret.begin(), secret.end());
  std::string_view rest = text;
  while (!rest.empty()) {
    Text::Decoded d = Text::decodeScalar(rest);
    // U+FFFD that takes one byte is the decoder's mark for an invalid sequence.
    if (d.scalar == U'\uFFFD' && d.length == 1) return std::nullopt;
    rest.remove_prefix(d.length);
  }
  return text;
}

LoadPlan planLoad(const std::optional<std::string>& legacy,
                  const std::optional<std::string>& stored) {
  const bool storeHolds = stored && !stored->empty();
  // Without a legacy key nothing is migrated, and an empty stored value gives the empty
  // passphrase.
  if (!legacy) return {storeHolds ? *stored : std::string(), std::nullopt, false};
  if (storeHolds) return {*stored, std::nullopt, true};
  if (legacy->empty()) return {std::string(), std::nullopt, true};
  // Only a non-empty legacy passphrase with an empty store is saved, after which the legacy key is
  // removed.
  return {*legacy, *legacy, true};
}

}  // namespace lumivane::PskStore
