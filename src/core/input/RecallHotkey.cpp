/*
 * Converts recall hotkeys between text and a key code plus modifier bits. parse splits lower-cased
 * text at "+" and maps each piece through fixed modifier words and the key tables. join writes a
 * hotkey back in one of three forms, with modifiers in table order and then the key. For keys in
 * the table, text written in settings or edit form parses back to the same hotkey, because key
 * names are matched lower-cased.
 */
#include "core/input/RecallHotkey.hpp"

#include <array>
#include <utility>
#include <vector>

#include "core/common/Text.hpp"

namespace lumivane {

namespace {

struct KeyName {
  std::string_view name;  // as printed; lower-cased it is also a parse name
  std::uint16_t code;
};

// Printing table; every entry's lower-case name is also accepted by parse.
constexpr std::array<KeyName, 43> kKeyNames = {{
    {"Escape", 53}, {"Space", 49}, {"Return", 36}, {"Delete", 51}, {"Tab", 48},  {"A", 0},
    {"B", 11},      {"C", 8},      {"D", 2},       {"E", 14},      {"F", 3},     {"G", 5},
    {"H", 4},       {"I", 34},     {"J", 38},      {"K", 40},      {"L", 37},    {"M", 46},
    {"N", 45},      {"O", 31},     {"P", 35},      {"Q", 12},      {"R", 15},    {"S", 1},
    {"T", 17},      {"U", 32},     {"V", 9},       {"W", 13},      {"X", 7},     {"Y", 16},
    {"Z", 6},       {"F1", 122},   {"F2", 120},    {"F3", 99},     {"F4", 118},  {"F5", 96},
    {"F6", 97},     {"F7", 98},    {"F8", 100},    {"F9", 101},    {"F10", 109}, {"F11", 103},
    {"F12", 111},
}};

// Parse-only aliases.
constexpr std::array<KeyName, 3> kAliases = {{{"esc", 53}, {"enter", 36}, {"backspace", 51}}};

// ASCII-only lower-casing is enough for the table, whose names are all ASCII.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Expects a piece that is already lower-cased. Aliases are tried first, then each table name
// lower-cased, so "f10" gives 109.
std::optional<std::uint16_t> keyCodeFor(std::string_view piece) {
  for (const auto& k : kAliases)
    if (k.name == piece) return k.code;
  for (const auto& k : kKeyNames)
    if (asciiLower(k.name) == piece) return k.code;
  return std::nullopt;
}

// Returns the first entry with this code, or null when the code has no printed name, such as 117.
const KeyName* nameFor(std::uint16_t code) {
  for (const auto& k : kKeyNames)
    if (k.code == code) return &k;
  return nullptr;
}

// Shown with this platform's key names (the Option bit is Alt, the Command bit is Super);
// stored with the settings form's names, which every edition reads.
enum class Form { display, settings, edit };

struct ModifierNames {
  std::uint64_t flag;
  std::string_view display, settings, edit;
};
// The array order fixes the printed order: all four bits display as "Ctrl+Alt+Shift+Super+" before
// the key.
constexpr std::array<ModifierNames, 4> kModifierNames = {{
    {ModifierFlag::control, "Ctrl", "ctrl", "ctrl"},
    {ModifierFlag::option, "Alt", "opt", "alt"},
    {ModifierFlag::shift, "Shift", "shift", "shift"},
    {ModifierFlag::command, "Super", "cmd", "super"},
}};

std::string join(const RecallHotkey& hk, Form form) {
  std::string out;
  for (const auto& names : kModifierNames) {
    if (!(hk.modifiers & names.flag)) continue;
    out += form == Form::display    ? names.display
           : form == Form::settings ? names.settings
                                    : names.edit;
    out += '+';
  }
  const KeyName* key = nameFor(hk.keyCode);
  // A code with no name is printed as its number, "(117)" on display and "117" otherwise.
  // keyCodeFor matches only names, so that number does not parse back.
  if (key)
    out += form == Form::display ? std::string(key->name) : asciiLower(key->name);
  else if (form == Form::display)
    out += "(" + std::to_string(hk.keyCode) + ")";
  else
    out += std::to_string(hk.keyCode);
  return out;
}

}  // namespace

std::optional<RecallHotkey> RecallHotkey::parse(std::string_view text) {
  // Lower-casing once lets every comparison below use lower-case literals.
  const std::string lower = Text::lowercased(text);
  std::uint64_t modifiers = 0;
  std::optional<std::uint16_t> key;
  std::size_t start = 0;
  // `<=` lets the piece after the last "+" be read, or the whole text when there is no "+". Empty
  // pieces from "++" or a leading or trailing "+" are skipped.
  while (start <= lower.size()) {
    std::size_t end = lower.find('+', start);
    if (end == std::string::npos) end = lower.size();
    std::string_view piece(lower.data() + start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // Any non-modifier piece replaces the key, and an unknown one resets it to none, so "k+foo"
    // fails and "foo+k" gives K.
    if (piece == "cmd" || piece == "command" || piece == "super")
      modifiers |= ModifierFlag::command;
    else if (piece == "shift")
      modifiers |= ModifierFlag::shift;
    else if (piece == "opt" || piece == "option" || piece == "alt")
      modifiers |= ModifierFlag::option;
    else if (piece == "ctrl" || piece == "control")
      modifiers |= ModifierFlag::control;
    else
      key = keyCodeFor(piece);
  }
  // Modifiers alone, such as "ctrl+alt", make no hotkey.
  if (!key) return std::nullopt;
  return RecallHotkey{*key, modifiers};
}

RecallHotkey RecallHotkey::initialValue(const std::optional<std::string>& stored) {
  if (stored) {
    if (auto parsed = parse(*stored)) {
      // Key 53 is Escape in the table. Only the exact Shift+Cmd+Escape is replaced, so
      // Ctrl+Shift+Cmd+Escape is kept as stored.
      const RecallHotkey retired{53, ModifierFlag::shift | ModifierFlag::command};
      if (*parsed == retired) return defaultHotkey();
      return *parsed;
    }
  }
  // Absent or unparsable text also starts at the default.
  return defaultHotkey();
}

std::string RecallHotkey::displayString() const {
  return join(*this, Form::display);
}
std::string RecallHotkey::settingsString() const {
  return join(*this, Form::settings);
}
std::string RecallHotkey::editString() const {
  return join(*this, Form::edit);
}

}  // namespace lumivane
