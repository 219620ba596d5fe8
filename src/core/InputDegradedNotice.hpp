#pragma once

#include <optional>
#include <string>

namespace lumivane {

// Why the controlling machine's keyboard capture is degraded, for the controlled machine.
struct InputDegradedNotice {
  enum class Reason { secureInput, unknown };

  Reason reason = Reason::unknown;
  std::optional<std::string> holder;

  static constexpr const char* prefix = "INPUT_DEGRADED";
  static constexpr const char* restoredMessage = "INPUT_RESTORED";
  static constexpr int maxHolderLength = 64;

  friend bool operator==(const InputDegradedNotice&, const InputDegradedNotice&) = default;
};

}  // namespace lumivane
