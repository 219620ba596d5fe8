#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace lumivane {

// Peers of the Windows edition send Windows virtual-key codes; the wire's vocabulary is the
// macOS one.

// The modifier bit (ModifierFlag) a Windows modifier key stands for: either Shift, Control,
// Alt (Option) or Windows key (Command), generic or sided. None for every other key.
std::optional<std::uint64_t> windowsVkToModifierFlag(std::uint32_t windowsVk);

// Windows virtual-key code -> macOS virtual key code, 100 entries, built on first use.
const std::map<std::uint32_t, std::uint16_t>& vkToCgKey();

}  // namespace lumivane
