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
  // The settings window's field: the stored form's shape with this platform's key names
  // ("ctrl+alt+k"); it parses back to the same hotkey.
  std::string editString() const;

  // The modifier bits a hotkey is compared on; Caps Lock and every other bit are ignored.
  static constexpr std::uint64_t comparedModifiers =
      ModifierFlag::shift | ModifierFlag::control | ModifierFlag::option | ModifierFlag::command;

  // Whether a local event fires the hotkey: a key down (type 10) of its key with exactly its
  // modifiers held among the compared ones.
  constexpr bool firesOn(std::uint32_t eventType, std::uint16_t eventKeyCode,
                         std::uint64_t eventFlags) const {
    return eventType == 10 && eventKeyCode == keyCode &&
           (eventFlags & comparedModifiers) == (modifiers & comparedModifiers);
  }

  friend bool operator==(const RecallHotkey&, const RecallHotkey&) = default;
};

}  // namespace lumivane
