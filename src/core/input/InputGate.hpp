#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivane::InputGate {

// Forwarded input is injected only from this machine's controller, and only during a session.
inline bool allowsInjection(bool sessionActive, const std::optional<std::string>& controllerId,
                            std::string_view senderId) {
  return sessionActive && controllerId && *controllerId == senderId;
}

}  // namespace lumivane::InputGate
