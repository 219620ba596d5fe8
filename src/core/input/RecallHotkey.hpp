#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane {

// Modifier bits of the wire's event flags.
namespace ModifierFlag {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
}  // namespace ModifierFlag

// The key combination that ends every session of the mesh.
struct RecallHotkey {
  std::uint16_t keyCode = 40;
  std::uint64_t modifiers = ModifierFlag::control | ModifierFlag::option;

  // Ctrl+Alt+K.
  static RecallHotkey defaultHotkey() { return {}; }

  // "ctrl+opt+k" and friends: case-insensitive pieces separated by "+", modifiers and key in
  // any order, the last key piece wins, an unknown piece clears the key. Option is also "alt"
  // and Command also "super", this platform's names for them.
  static std::optional<RecallHotkey> parse(std::string_view text);

  // The value an engine starts with, given the stored settings text (if any). A stored
  // Shift+Cmd+Escape, the retired default, reads as the default.
  static RecallHotkey initialValue(const std::optional<std::string>& stored);

  // This platform's key names, "Ctrl+Alt+Shift+Super+K", for the user and the log.
  std::string displayString() const;
  // "ctrl+opt+shift+cmd+k": the stored form, the same in every edition.
  std::string settingsString() const;

  friend bool operator==(const RecallHotkey&, const RecallHotkey&) = default;
};

}  // namespace lumivane
