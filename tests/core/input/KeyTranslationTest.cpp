#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/input/InjectedFlags.hpp"
#include "core/input/MacKeyCode.hpp"
#include "core/input/RecallHotkey.hpp"
#include "core/input/WindowsVirtualKey.hpp"

namespace lumivane {
namespace {

struct VkRow {
  std::uint32_t windows;
  std::uint16_t mac;
};

// The translation table in the groups a Windows keyboard has, each written as a run of
// Windows codes and the macOS codes they become.
std::vector<VkRow> expectedTable() {
  std::vector<VkRow> rows;
  auto run = [&](std::uint32_t firstWindows, std::vector<std::uint16_t> macs) {
    for (std::uint16_t mac : macs)
      rows.push_back({firstWindows++, mac});
  };
  // A to Z
  run(65, {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
           45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6});
  // 0 to 9
  run(48, {29, 18, 19, 20, 21, 23, 22, 26, 28, 25});
  // F1 to F12
  run(112, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111});
  // keypad 0 to 9
  run(96, {82, 83, 84, 85, 86, 87, 88, 89, 91, 92});
  const VkRow single[] = {
      // punctuation: = + , - _ , ] } , [ { , ' " , ; : , \ | , , < , / ? , . > , ` ~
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
      // left/right Shift, Control, Alt, Windows; generic Shift, Control, Alt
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
      // Left, Right, Down, Up
      {37, 123},
      {39, 124},
      {40, 125},
      {38, 126},
      // Page Up, Page Down, Home, End
      {33, 116},
      {34, 121},
      {36, 115},
      {35, 119},
      // keypad decimal point, multiply, add, divide, subtract
      {110, 65},
      {106, 67},
      {107, 69},
      {111, 75},
      {109, 78},
  };
  rows.insert(rows.end(), std::begin(single), std::end(single));
  return rows;
}

TEST(VkToCgKey, HoldsExactlyTheHundredKeysOfAWindowsKeyboard) {
  const auto rows = expectedTable();
  ASSERT_EQ(rows.size(), 100u);
  for (const auto& row : rows) {
    auto found = vkToCgKey().find(row.windows);
    ASSERT_NE(found, vkToCgKey().end()) << "Windows VK " << row.windows;
    EXPECT_EQ(found->second, row.mac) << "Windows VK " << row.windows;
  }
  // Nothing beyond those: keys such as Insert (45), Num Lock (144), F13 (124) or the keypad's
  // separator (108) are not translated.
  EXPECT_EQ(vkToCgKey().size(), rows.size());
  for (std::uint32_t absent : {0u, 45u, 108u, 124u, 144u, 255u, 65536u + 65u})
    EXPECT_FALSE(vkToCgKey().contains(absent)) << absent;
}

TEST(WindowsVkToModifierFlag, GenericAndSidedModifierKeysGiveTheirBit) {
  using namespace ModifierFlag;
  struct Case {
    std::uint32_t vk;
    std::optional<std::uint64_t> flag;
  } cases[] = {
      {16, shift},
      {160, shift},
      {161, shift},
      {17, control},
      {162, control},
      {163, control},
      {18, option},
      {164, option},
      {165, option},
      {91, command},
      {92, command},
      {93, std::nullopt},  // the context-menu key is no modifier
      {20, std::nullopt},  // neither is Caps Lock
      {15, std::nullopt},
      {19, std::nullopt},
      {90, std::nullopt},
      {159, std::nullopt},
      {166, std::nullopt},
      {65, std::nullopt},
      {160 + 65536, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowsVkToModifierFlag(c.vk), c.flag) << c.vk;
}

TEST(InjectedFlags, KeepsOnlyTheModifierByte) {
  struct Case {
    std::uint64_t forwarded;
    std::uint64_t modifiers;
  } cases[] = {
      {0, 0},
      {0x40000, 0x40000},
      {0x100000 | 0x20000 | 0x8 | 0x100, 0x120000},  // device-dependent low bits dropped
      {0x10000, 0x10000},                            // Caps Lock is inside the byte
      {0xFF0000, 0xFF0000},
      {0xFFFFFFFFFFFFFFFF, 0xFF0000},
      {0x1000000 | 0xFFFF, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InjectedFlags::modifiers(c.forwarded), c.modifiers) << std::hex << c.forwarded;
}

TEST(MacKeyCode, FitsOnlyWithinSixteenBits) {
  EXPECT_EQ(macKeyCode(0), std::optional<std::uint16_t>(0));
  EXPECT_EQ(macKeyCode(40), std::optional<std::uint16_t>(40));
  EXPECT_EQ(macKeyCode(65535), std::optional<std::uint16_t>(65535));
  // A wider code must not wrap onto a real key (65536 + 40 would be K).
  EXPECT_EQ(macKeyCode(65536), std::nullopt);
  EXPECT_EQ(macKeyCode(65536 + 40), std::nullopt);
  EXPECT_EQ(macKeyCode(4294967295u), std::nullopt);
}

}  // namespace
}  // namespace lumivane
