#include "core/input/WindowsVirtualKey.hpp"

#include "core/input/RecallHotkey.hpp"

namespace lumivane {

std::optional<std::uint64_t> windowsVkToModifierFlag(std::uint32_t windowsVk) {
  switch (windowsVk) {
    case 16:
    case 160:
    case 161:
      return ModifierFlag::shift;
    case 17:
    case 162:
    case 163:
      return ModifierFlag::control;
    case 18:
    case 164:
    case 165:
      return ModifierFlag::option;
    case 91:
    case 92:
      return ModifierFlag::command;
    default:
      return std::nullopt;
  }
}

const std::map<std::uint32_t, std::uint16_t>& vkToCgKey() {
  static const std::map<std::uint32_t, std::uint16_t> table = {
      // Letters A to Z
      {65, 0},
      {66, 11},
      {67, 8},
      {68, 2},
      {69, 14},
      {70, 3},
      {71, 5},
      {72, 4},
      {73, 34},
      {74, 38},
      {75, 40},
      {76, 37},
      {77, 46},
      {78, 45},
      {79, 31},
      {80, 35},
      {81, 12},
      {82, 15},
      {83, 1},
      {84, 17},
      {85, 32},
      {86, 9},
      {87, 13},
      {88, 7},
      {89, 16},
      {90, 6},
      // Digits 0 to 9
      {48, 29},
      {49, 18},
      {50, 19},
      {51, 20},
      {52, 21},
      {53, 23},
      {54, 22},
      {55, 26},
      {56, 28},
      {57, 25},
      // Punctuation
      {187, 24},
      {189, 27},
      {221, 30},
      {219, 33},
      {222, 39},
      {186, 41},
      {220, 42},
      {188, 43},
      {191, 44},
      {190, 47},
      {192, 50},
      // Return, Tab, Space, Backspace, Escape, Caps Lock, forward Delete
      {13, 36},
      {9, 48},
      {32, 49},
      {8, 51},
      {27, 53},
      {20, 57},
      {46, 117},
      // Modifiers: sided Shift, Control, Alt, Windows; then the generic Shift, Control, Alt
      {160, 56},
      {161, 60},
      {162, 59},
      {163, 62},
      {164, 58},
      {165, 61},
      {91, 55},
      {92, 54},
      {16, 56},
      {17, 59},
      {18, 58},
      // F1 to F12
      {112, 122},
      {113, 120},
      {114, 99},
      {115, 118},
      {116, 96},
      {117, 97},
      {118, 98},
      {119, 100},
      {120, 101},
      {121, 109},
      {122, 103},
      {123, 111},
      // Arrows: Left, Right, Down, Up
      {37, 123},
      {39, 124},
      {40, 125},
      {38, 126},
      // Page Up, Page Down, Home, End
      {33, 116},
      {34, 121},
      {36, 115},
      {35, 119},
      // Keypad 0 to 9, decimal point, multiply, add, divide, subtract
      {96, 82},
      {97, 83},
      {98, 84},
      {99, 85},
      {100, 86},
      {101, 87},
      {102, 88},
      {103, 89},
      {104, 91},
      {105, 92},
      {110, 65},
      {106, 67},
      {107, 69},
      {111, 75},
      {109, 78},
  };
  return table;
}

}  // namespace lumivane
