/*
 * Checks the KeyCodes translations between Mac virtual key codes, Linux evdev codes and X11 key
 * codes against a hand-kept list of keys, each tied to the USB HID usage it sends. The HID usage
 * anchors each row: the kernel table must turn it into the row's evdev code, so a wrong evdev
 * entry shows up as a disagreement with that table. Lookups from evdev and X11 are checked for
 * every row, lookups back from Mac only for rows marked bothWays. KeyCodes' own pair tables must
 * hold exactly the listed rows, and codes with no counterpart must give nullopt.
 */
#include "platform/x11/KeyCodes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace lumivane::x11 {
namespace {

// The Linux kernel's published translation from USB HID keyboard usages (page 7) to evdev
// codes, the table of its HID input driver; 0 where it has none.
constexpr std::uint8_t kernelHidKeyboard[256] = {
    0,   0,   0,   0,   30,  48,  46,  32,  18,  33,  34,  35,  23,  36,  37,  38,  50,  49,  24,
    25,  16,  19,  31,  20,  22,  47,  17,  45,  21,  44,  2,   3,   4,   5,   6,   7,   8,   9,
    10,  11,  28,  1,   14,  15,  57,  12,  13,  26,  27,  43,  43,  39,  40,  41,  51,  52,  53,
    58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  87,  88,  99,  70,  119, 110, 102, 104,
    111, 107, 109, 106, 105, 108, 103, 69,  98,  55,  74,  78,  96,  79,  80,  81,  75,  76,  77,
    71,  72,  73,  82,  83,  86,  127, 116, 117, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192,
    193, 194, 134, 138, 130, 132, 128, 129, 131, 137, 133, 135, 136, 113, 115, 114, 0,   0,   0,
    121, 0,   89,  93,  124, 92,  94,  95,  0,   0,   0,   122, 123, 90,  91,  85,  0,   0,   0,
    0,   0,   0,   0,   111, 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   179, 180, 0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   111, 0,   0,   0,   0,   0,   0,   0,   29,  42,  56,  125,
    97,  54,  100, 126, 164, 166, 165, 163, 161, 115, 114, 113, 150, 158, 159, 128, 136, 177, 178,
    176, 142, 152, 173, 140, 0,   0,   0,   0,
};

// One row of the expected mapping: mac and evdev must both be what their platform makes of hid, so
// a row only passes if the kernel table agrees at index hid.
struct Key {
  // Used only as the trace label, so a failure names the key.
  const char* name;
  // The USB HID keyboard usage (page 7) the key sends, on either side.
  std::uint8_t hid;
  // What a Mac makes of that usage: its virtual key code.
  std::uint16_t mac;
  // What Linux makes of it.
  std::uint16_t evdev;
  // False for a PC key that a Mac reads as a key of its own at the same place.
  bool bothWays = true;
};

// Every key of a full-size keyboard that both sides know, by HID usage.
const std::vector<Key> keys = {
    {"A", 0x04, 0x00, 30},
    {"B", 0x05, 0x0B, 48},
    {"C", 0x06, 0x08, 46},
    {"D", 0x07, 0x02, 32},
    {"E", 0x08, 0x0E, 18},
    {"F", 0x09, 0x03, 33},
    {"G", 0x0A, 0x05, 34},
    {"H", 0x0B, 0x04, 35},
    {"I", 0x0C, 0x22, 23},
    {"J", 0x0D, 0x26, 36},
    {"K", 0x0E, 0x28, 37},
    {"L", 0x0F, 0x25, 38},
    {"M", 0x10, 0x2E, 50},
    {"N", 0x11, 0x2D, 49},
    {"O", 0x12, 0x1F, 24},
    {"P", 0x13, 0x23, 25},
    {"Q", 0x14, 0x0C, 16},
    {"R", 0x15, 0x0F, 19},
    {"S", 0x16, 0x01, 31},
    {"T", 0x17, 0x11, 20},
    {"U", 0x18, 0x20, 22},
    {"V", 0x19, 0x09, 47},
    {"W", 0x1A, 0x0D, 17},
    {"X", 0x1B, 0x07, 45},
    {"Y", 0x1C, 0x10, 21},
    {"Z", 0x1D, 0x06, 44},
    {"1", 0x1E, 0x12, 2},
    {"2", 0x1F, 0x13, 3},
    {"3", 0x20, 0x14, 4},
    {"4", 0x21, 0x15, 5},
    {"5", 0x22, 0x17, 6},
    {"6", 0x23, 0x16, 7},
    {"7", 0x24, 0x1A, 8},
    {"8", 0x25, 0x1C, 9},
    {"9", 0x26, 0x19, 10},
    {"0", 0x27, 0x1D, 11},
    {"Return", 0x28, 0x24, 28},
    {"Escape", 0x29, 0x35, 1},
    {"Backspace", 0x2A, 0x33, 14},
    {"Tab", 0x2B, 0x30, 15},
    {"Space", 0x2C, 0x31, 57},
    {"Minus", 0x2D, 0x1B, 12},
    {"Equal", 0x2E, 0x18, 13},
    {"LeftBracket", 0x2F, 0x21, 26},
    {"RightBracket", 0x30, 0x1E, 27},
    {"Backslash", 0x31, 0x2A, 43},
    {"Semicolon", 0x33, 0x29, 39},
    {"Quote", 0x34, 0x27, 40},
    {"Grave", 0x35, 0x32, 41},
    {"Comma", 0x36, 0x2B, 51},
    {"Period", 0x37, 0x2F, 52},
    {"Slash", 0x38, 0x2C, 53},
    {"CapsLock", 0x39, 0x39, 58},
    {"F1", 0x3A, 0x7A, 59},
    {"F2", 0x3B, 0x78, 60},
    {"F3", 0x3C, 0x63, 61},
    {"F4", 0x3D, 0x76, 62},
    {"F5", 0x3E, 0x60, 63},
    {"F6", 0x3F, 0x61, 64},
    {"F7", 0x40, 0x62, 65},
    {"F8", 0x41, 0x64, 66},
    {"F9", 0x42, 0x65, 67},
    {"F10", 0x43, 0x6D, 68},
    {"F11", 0x44, 0x67, 87},
    {"F12", 0x45, 0x6F, 88},
    {"PrintScreen", 0x46, 0x69, 99, false},
    {"ScrollLock", 0x47, 0x6B, 70, false},
    {"Pause", 0x48, 0x71, 119, false},
    {"Insert", 0x49, 0x72, 110},
    {"Home", 0x4A, 0x73, 102},
    {"PageUp", 0x4B, 0x74, 104},
    {"ForwardDelete", 0x4C, 0x75, 111},
    {"End", 0x4D, 0x77, 107},
    {"PageDown", 0x4E, 0x79, 109},
    {"Right", 0x4F, 0x7C, 106},
    {"Left", 0x50, 0x7B, 105},
    {"Down", 0x51, 0x7D, 108},
    {"Up", 0x52, 0x7E, 103},
    {"NumLock", 0x53, 0x47, 69},
    {"KeypadDivide", 0x54, 0x4B, 98},
    {"KeypadMultiply", 0x55, 0x43, 55},
    {"KeypadMinus", 0x56, 0x4E, 74},
    {"KeypadPlus", 0x57, 0x45, 78},
    {"KeypadEnter", 0x58, 0x4C, 96},
    {"Keypad1", 0x59, 0x53, 79},
    {"Keypad2", 0x5A, 0x54, 80},
    {"Keypad3", 0x5B, 0x55, 81},
    {"Keypad4", 0x5C, 0x56, 75},
    {"Keypad5", 0x5D, 0x57, 76},
    {"Keypad6", 0x5E, 0x58, 77},
    {"Keypad7", 0x5F, 0x59, 71},
    {"Keypad8", 0x60, 0x5B, 72},
    {"Keypad9", 0x61, 0x5C, 73},
    {"Keypad0", 0x62, 0x52, 82},
    {"KeypadDecimal", 0x63, 0x41, 83},
    {"IsoBackslash", 0x64, 0x0A, 86},
    {"Menu", 0x65, 0x6E, 127},
    {"KeypadEquals", 0x67, 0x51, 117},
    {"F13", 0x68, 0x69, 183},
    {"F14", 0x69, 0x6B, 184},
    {"F15", 0x6A, 0x71, 185},
    {"F16", 0x6B, 0x6A, 186},
    {"F17", 0x6C, 0x40, 187},
    {"F18", 0x6D, 0x4F, 188},
    {"F19", 0x6E, 0x50, 189},
    {"F20", 0x6F, 0x5A, 190},
    {"Mute", 0x7F, 0x4A, 113},
    {"VolumeUp", 0x80, 0x48, 115},
    {"VolumeDown", 0x81, 0x49, 114},
    {"KeypadComma", 0x85, 0x5F, 121},
    {"Ro", 0x87, 0x5E, 89},
    {"Yen", 0x89, 0x5D, 124},
    {"Henkan", 0x8A, 0x68, 92, false},
    {"Muhenkan", 0x8B, 0x66, 94, false},
    {"Kana", 0x90, 0x68, 122},
    {"Eisu", 0x91, 0x66, 123},
    {"LeftControl", 0xE0, 0x3B, 29},
    {"LeftShift", 0xE1, 0x38, 42},
    {"LeftOption", 0xE2, 0x3A, 56},
    {"LeftCommand", 0xE3, 0x37, 125},
    {"RightControl", 0xE4, 0x3E, 97},
    {"RightShift", 0xE5, 0x3C, 54},
    {"RightOption", 0xE6, 0x3D, 100},
    {"RightCommand", 0xE7, 0x36, 126},
};

// X11 codes are evdev plus 8, so for A (hid 0x04, evdev 30, mac 0x00) the table at 4 must hold 30,
// macFromX11(38) must give 0x00, and x11FromMac(0x00) must give 38.
TEST(KeyCodesTest, EveryKeyMapsByItsHidUsageOnBothSides) {
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(kernelHidKeyboard[k.hid], k.evdev) << "Linux reads this HID usage differently";
    EXPECT_EQ(KeyCodes::macFromEvdev(k.evdev), k.mac);
    EXPECT_EQ(KeyCodes::macFromX11(k.evdev + 8u), k.mac);
    // Only keys whose Mac code belongs to them alone can be checked in reverse.
    if (k.bothWays) {
      EXPECT_EQ(KeyCodes::evdevFromMac(k.mac), k.evdev);
      EXPECT_EQ(KeyCodes::x11FromMac(k.mac), k.evdev + 8u);
    } else {
      // PrintScreen sends Mac code 0x69, the code the list also gives F13, so evdevFromMac(0x69)
      // must give F13's 183 and not PrintScreen's 99; Henkan and Muhenkan share 0x68 and 0x66 with
      // Kana and Eisu in the same way.
      EXPECT_NE(KeyCodes::evdevFromMac(k.mac), k.evdev) << "an alias must not map back";
    }
  }
}

// pairs() is the two-way table and evdevAliases() the one-way extras; together, as a set of (mac,
// evdev) pairs, they must equal the rows of keys, bothWays or not.
TEST(KeyCodesTest, TheTableHoldsExactlyTheListedKeysWithoutDuplicates) {
  std::set<std::pair<std::uint16_t, std::uint16_t>> listed, mapped;
  for (const auto& k : keys)
    listed.insert({k.mac, k.evdev});
  std::set<std::uint16_t> macs, evdevs;
  // Within pairs() each Mac code and each evdev code may appear once, or a reverse lookup would
  // have two answers.
  for (const auto& p : KeyCodes::pairs()) {
    EXPECT_TRUE(macs.insert(p.mac).second) << "mac code " << p.mac << " twice";
    EXPECT_TRUE(evdevs.insert(p.evdev).second) << "evdev code " << p.evdev << " twice";
    mapped.insert({p.mac, p.evdev});
  }
  // evdevs is shared with the loop above, so an alias may not reuse an evdev code of pairs(); its
  // Mac code must already be in pairs(), so it still maps back to some key.
  for (const auto& p : KeyCodes::evdevAliases()) {
    EXPECT_TRUE(evdevs.insert(p.evdev).second) << "evdev code " << p.evdev << " twice";
    EXPECT_TRUE(macs.contains(p.mac)) << "alias to a key that does not map back";
    mapped.insert({p.mac, p.evdev});
  }
  // Set equality catches rows missing from the tables as well as table entries that no row lists.
  EXPECT_EQ(mapped, listed);
}

// Each lookup returns an optional; these inputs must give nullopt rather than some nearby code.
TEST(KeyCodesTest, CodesWithoutACounterpartHaveNone) {
  // Mac: Fn and unused codes; Linux: none, Power, Help, Play/Pause and Fn; X11: codes below
  // the offset and beyond one byte.
  for (std::uint16_t mac : {0x3F, 0x34, 0x42, 0x7F, 0x80, 0xFFFF})
    EXPECT_EQ(KeyCodes::evdevFromMac(mac), std::nullopt) << mac;
  for (std::uint16_t evdev : {0, 116, 138, 164, 464})
    EXPECT_EQ(KeyCodes::macFromEvdev(evdev), std::nullopt) << evdev;
  // With the offset of 8 used in the first test, 0 and 7 would stand for negative evdev codes.
  for (unsigned x11 : {0u, 7u, 256u, 1000u})
    EXPECT_EQ(KeyCodes::macFromX11(x11), std::nullopt) << x11;
}

}  // namespace
}  // namespace lumivane::x11
