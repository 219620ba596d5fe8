#include "platform/x11/KeyCodes.hpp"

namespace lumivane::x11 {

namespace {

// {macOS virtual key code, evdev code}.
constexpr KeyCodes::Pair bothWays[] = {
    // Letters.
    {0x00, 30},  // A
    {0x0B, 48},  // B
    {0x08, 46},  // C
    {0x02, 32},  // D
    {0x0E, 18},  // E
    {0x03, 33},  // F
    {0x05, 34},  // G
    {0x04, 35},  // H
    {0x22, 23},  // I
    {0x26, 36},  // J
    {0x28, 37},  // K
    {0x25, 38},  // L
    {0x2E, 50},  // M
    {0x2D, 49},  // N
    {0x1F, 24},  // O
    {0x23, 25},  // P
    {0x0C, 16},  // Q
    {0x0F, 19},  // R
    {0x01, 31},  // S
    {0x11, 20},  // T
    {0x20, 22},  // U
    {0x09, 47},  // V
    {0x0D, 17},  // W
    {0x07, 45},  // X
    {0x10, 21},  // Y
    {0x06, 44},  // Z
    // Digits.
    {0x12, 2},   // 1
    {0x13, 3},   // 2
    {0x14, 4},   // 3
    {0x15, 5},   // 4
    {0x17, 6},   // 5
    {0x16, 7},   // 6
    {0x1A, 8},   // 7
    {0x1C, 9},   // 8
    {0x19, 10},  // 9
    {0x1D, 11},  // 0
    // Editing keys and punctuation.
    {0x24, 28},  // Return
    {0x35, 1},   // Escape
    {0x33, 14},  // Backspace (Delete on a Mac)
    {0x30, 15},  // Tab
    {0x31, 57},  // Space
    {0x1B, 12},  // - _
    {0x18, 13},  // = +
    {0x21, 26},  // [ {
    {0x1E, 27},  // ] }
    {0x2A, 43},  // \ |
    {0x29, 39},  // ; :
    {0x27, 40},  // ' "
    {0x32, 41},  // ` ~
    {0x2B, 51},  // , <
    {0x2F, 52},  // . >
    {0x2C, 53},  // / ?
    {0x39, 58},  // Caps Lock
    // Function keys.
    {0x7A, 59},   // F1
    {0x78, 60},   // F2
    {0x63, 61},   // F3
    {0x76, 62},   // F4
    {0x60, 63},   // F5
    {0x61, 64},   // F6
    {0x62, 65},   // F7
    {0x64, 66},   // F8
    {0x65, 67},   // F9
    {0x6D, 68},   // F10
    {0x67, 87},   // F11
    {0x6F, 88},   // F12
    {0x69, 183},  // F13
    {0x6B, 184},  // F14
    {0x71, 185},  // F15
    {0x6A, 186},  // F16
    {0x40, 187},  // F17
    {0x4F, 188},  // F18
    {0x50, 189},  // F19
    {0x5A, 190},  // F20
    // Navigation; a Mac's Help key sits where Insert is.
    {0x72, 110},  // Insert / Help
    {0x73, 102},  // Home
    {0x74, 104},  // Page Up
    {0x75, 111},  // Delete (forward)
    {0x77, 107},  // End
    {0x79, 109},  // Page Down
    {0x7C, 106},  // Right
    {0x7B, 105},  // Left
    {0x7D, 108},  // Down
    {0x7E, 103},  // Up
    // Keypad; a Mac's Clear key sits where Num Lock is.
    {0x47, 69},   // Num Lock / Clear
    {0x4B, 98},   // /
    {0x43, 55},   // *
    {0x4E, 74},   // -
    {0x45, 78},   // +
    {0x4C, 96},   // Enter
    {0x53, 79},   // 1
    {0x54, 80},   // 2
    {0x55, 81},   // 3
    {0x56, 75},   // 4
    {0x57, 76},   // 5
    {0x58, 77},   // 6
    {0x59, 71},   // 7
    {0x5B, 72},   // 8
    {0x5C, 73},   // 9
    {0x52, 82},   // 0
    {0x41, 83},   // .
    {0x51, 117},  // =
    // ISO and JIS keys.
    {0x0A, 86},   // the ISO key beside the left Shift (Section on a Mac)
    {0x5F, 121},  // keypad comma
    {0x5E, 89},   // Ro (underscore)
    {0x5D, 124},  // Yen
    {0x68, 122},  // Kana (Hangeul)
    {0x66, 123},  // Eisu (Hanja)
    // The menu key.
    {0x6E, 127},
    // Modifiers.
    {0x3B, 29},   // left Control
    {0x38, 42},   // left Shift
    {0x3A, 56},   // left Alt / Option
    {0x37, 125},  // left Super / Command
    {0x3E, 97},   // right Control
    {0x3C, 54},   // right Shift
    {0x3D, 100},  // right Alt / Option
    {0x36, 126},  // right Super / Command
    // Media keys that a Mac has as key codes.
    {0x4A, 113},  // Mute
    {0x48, 115},  // Volume Up
    {0x49, 114},  // Volume Down
};

constexpr KeyCodes::Pair oneWay[] = {
    {0x69, 99},   // Print Screen reads as F13
    {0x6B, 70},   // Scroll Lock as F14
    {0x71, 119},  // Pause as F15
    {0x68, 92},   // Henkan, right of Space, as Kana
    {0x66, 94},   // Muhenkan, left of Space, as Eisu
};

}  // namespace

std::span<const KeyCodes::Pair> KeyCodes::pairs() {
  return bothWays;
}

std::span<const KeyCodes::Pair> KeyCodes::evdevAliases() {
  return oneWay;
}

std::optional<std::uint16_t> KeyCodes::evdevFromMac(std::uint16_t mac) {
  for (const auto& p : bothWays)
    if (p.mac == mac) return p.evdev;
  return std::nullopt;
}

std::optional<std::uint16_t> KeyCodes::macFromEvdev(std::uint16_t evdev) {
  for (const auto& p : bothWays)
    if (p.evdev == evdev) return p.mac;
  for (const auto& p : oneWay)
    if (p.evdev == evdev) return p.mac;
  return std::nullopt;
}

std::optional<std::uint8_t> KeyCodes::x11FromMac(std::uint16_t mac) {
  auto evdev = evdevFromMac(mac);
  if (!evdev || *evdev + x11Offset > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*evdev + x11Offset);
}

std::optional<std::uint16_t> KeyCodes::macFromX11(unsigned x11KeyCode) {
  if (x11KeyCode < x11Offset || x11KeyCode > 255) return std::nullopt;
  return macFromEvdev(static_cast<std::uint16_t>(x11KeyCode - x11Offset));
}

}  // namespace lumivane::x11
