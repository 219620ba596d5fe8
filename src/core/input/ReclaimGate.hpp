#pragma once

#include <cstdint>

namespace lumivane::ReclaimGate {

// Input from the hardware (source state 1, the HID system state) that is not one of our own
// injected events. Another program's synthetic events carry another source state.
constexpr bool countsAsRealUserInput(std::int64_t sourceUserData, std::int64_t sourceStateID,
                                     std::int64_t myTag) {
  return sourceUserData != myTag && sourceStateID == 1;
}

}  // namespace lumivane::ReclaimGate
