/*
 * Tests RecallHotkey from end to end. parse turns "+"-separated text into a key code and modifier
 * flags, and three printers turn a hotkey back into text. initialValue picks a starting hotkey
 * from a stored setting, and firesOn matches tapped events against the hotkey. The round-trip test
 * feeds each printed form back into parse, so the printers and the parser must change together.
 * ModifierFlag values are bit flags combined with |.
 */
#include "core/input/RecallHotkey.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using namespace ModifierFlag;

// One parse input and its expected result, where nullopt means parse must reject the text. PrintTo
// makes gtest show the quoted text in place of the raw struct bytes.
struct ParseCase {
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
  const char* text;
  std::optional<RecallHotkey> expected;
};

class RecallHotkeyParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RecallHotkeyParse, GivesTheExpectedHotkey) {
  const auto& c = GetParam();
  EXPECT_EQ(RecallHotkey::parse(c.text), c.expected) << c.text;
}

// Every spelling of Ctrl+Opt+K parses to this value, and initialValue falls back to it. Key code
// 40 is the code these cases give for "k".
const RecallHotkey kDefault{40, control | option};

// The cases show what parse accepts. Case does not matter, and order does not matter. Empty pieces
// such as "++" are skipped. ctrl/control, opt/option/alt and cmd/command/super are all recognised.
INSTANTIATE_TEST_SUITE_P(
    Grammar, RecallHotkeyParse,
    ::testing::Values(
        ParseCase{"ctrl+opt+k", kDefault}, ParseCase{"k+opt+ctrl", kDefault},
        ParseCase{"CTRL+OPT+K", kDefault}, ParseCase{"control+option+k", kDefault},
        ParseCase{"Control+Alt+K", kDefault}, ParseCase{"++ctrl++opt+k+", kDefault},
        ParseCase{"ctrl+alt+k", kDefault}, ParseCase{"ALT+Ctrl+K", kDefault},
        ParseCase{"cmd+shift+a", RecallHotkey{0, command | shift}},
        ParseCase{"super+shift+a", RecallHotkey{0, command | shift}},
        ParseCase{"SUPER+cmd+z", RecallHotkey{6, command}},
        ParseCase{"Super+Alt+Ctrl+Shift+F1", RecallHotkey{122, command | option | control | shift}},
        // only those two platform words: "meta" and "win" are no modifiers
        ParseCase{"meta+k", RecallHotkey{40, 0}}, ParseCase{"k+win", std::nullopt},
        ParseCase{"command+z", RecallHotkey{6, command}}, ParseCase{"esc", RecallHotkey{53, 0}},
        ParseCase{"ESCAPE", RecallHotkey{53, 0}}, ParseCase{"enter", RecallHotkey{36, 0}},
        ParseCase{"backspace", RecallHotkey{51, 0}}, ParseCase{"f12", RecallHotkey{111, 0}},
        ParseCase{"ctrl+F1", RecallHotkey{122, control}},
        // the last key piece wins; an unknown piece clears the key until a known one follows
        ParseCase{"a+b", RecallHotkey{11, 0}}, ParseCase{"bogus+k", RecallHotkey{40, 0}},
        ParseCase{"k+bogus", std::nullopt}, ParseCase{"ctrl+opt", std::nullopt},
        ParseCase{"", std::nullopt}, ParseCase{"+", std::nullopt},
        // pieces are not trimmed
        ParseCase{"ctrl+ k", std::nullopt}, ParseCase{"f13", std::nullopt}));

// The three forms differ. displayString is capitalised and uses Alt and Super. settingsString uses
// opt and cmd. editString is lower case with alt and super. All three list modifiers as ctrl, alt,
// shift, super. A key code without a name, such as 200, prints as its number, wrapped in
// parentheses only in the display form.
TEST(RecallHotkey, PrintsBothForms) {
  struct Case {
    RecallHotkey hotkey;
    const char* display;
    const char* settings;
    const char* edit;
  } cases[] = {
      {kDefault, "Ctrl+Alt+K", "ctrl+opt+k", "ctrl+alt+k"},
      {{53, command | shift | control | option},
       "Ctrl+Alt+Shift+Super+Escape",
       "ctrl+opt+shift+cmd+escape",
       "ctrl+alt+shift+super+escape"},
      {{0, command | shift}, "Shift+Super+A", "shift+cmd+a", "shift+super+a"},
      {{40, option}, "Alt+K", "opt+k", "alt+k"},
      {{49, 0}, "Space", "space", "space"},
      {{109, shift}, "Shift+F10", "shift+f10", "shift+f10"},
      {{200, control}, "Ctrl+(200)", "ctrl+200", "ctrl+200"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.hotkey.displayString(), c.display);
    EXPECT_EQ(c.hotkey.settingsString(), c.settings);
    EXPECT_EQ(c.hotkey.editString(), c.edit);
  }
}

// Takes 14 keys times 9 modifier prefixes, which is 126 inputs. Each must parse, and every printed
// form of the result must parse back to an equal hotkey.
TEST(RecallHotkey, EveryParsableHotkeyRoundTripsThroughEveryForm) {
  const char* keys[] = {"escape", "esc", "space", "return", "enter", "delete", "backspace",
                        "tab",    "a",   "k",     "z",      "f1",    "f5",     "f12"};
  const char* mods[] = {"",     "ctrl+",  "opt+",           "shift+", "cmd+", "ctrl+opt+shift+cmd+",
                        "alt+", "super+", "alt+super+ctrl+"};
  for (const char* key : keys)
    for (const char* mod : mods) {
      auto parsed = RecallHotkey::parse(std::string(mod) + key);
      // ASSERT returns from the test here, because the checks below dereference the optional.
      ASSERT_TRUE(parsed) << mod << key;
      EXPECT_EQ(RecallHotkey::parse(parsed->settingsString()), parsed) << mod << key;
      EXPECT_EQ(RecallHotkey::parse(parsed->editString()), parsed) << mod << key;
      // What the user is shown can be typed back in.
      EXPECT_EQ(RecallHotkey::parse(parsed->displayString()), parsed) << mod << key;
    }
}

// A missing setting, an unparsable one, or Command+Shift+Escape in either spelling all yield
// kDefault. A hotkey that differs from that combination in any modifier is kept as stored.
TEST(RecallHotkey, InitialValueRetiresTheOldDefaultOnly) {
  EXPECT_EQ(RecallHotkey::initialValue(std::nullopt), kDefault);
  EXPECT_EQ(RecallHotkey::initialValue("nonsense"), kDefault);
  EXPECT_EQ(RecallHotkey::initialValue("shift+cmd+escape"), kDefault);
  EXPECT_EQ(RecallHotkey::initialValue("cmd+shift+esc"), kDefault);
  EXPECT_EQ(RecallHotkey::initialValue("ctrl+shift+escape"), (RecallHotkey{53, control | shift}));
  EXPECT_EQ(RecallHotkey::initialValue("cmd+shift+opt+escape"),
            (RecallHotkey{53, command | shift | option}));
}

// firesOn takes an event type, a key code and the event's full flag word. In these cases it fires
// on type 10 (key down) for the hotkey's key when the control, option, shift and command bits
// equal the hotkey's exactly. Caps Lock, numeric pad and device bits are ignored, so a bare Escape
// fires with Caps Lock on but not with Command held.
TEST(RecallHotkey, FiresOnItsKeyDownWithExactlyItsModifiers) {
  constexpr std::uint64_t capsLock = 0x10000;
  constexpr std::uint64_t numericPad = 0x200000;
  constexpr std::uint64_t leftControlDevice = 0x1;
  const RecallHotkey escape{53, 0};
  struct Case {
    const char* name;
    RecallHotkey hotkey;
    std::uint32_t type;
    std::uint16_t key;
    std::uint64_t flags;
    bool fires;
  } cases[] = {
      {"default", kDefault, 10, 40, control | option, true},
      {"with Caps Lock on", kDefault, 10, 40, control | option | capsLock, true},
      {"with other bits", kDefault, 10, 40, control | option | numericPad | leftControlDevice,
       true},
      {"Shift also held", kDefault, 10, 40, control | option | shift, false},
      {"Option missing", kDefault, 10, 40, control, false},
      {"key up", kDefault, 11, 40, control | option, false},
      {"modifier change", kDefault, 12, 40, control | option, false},
      {"another key", kDefault, 10, 41, control | option, false},
      {"bare key", escape, 10, 53, capsLock, true},
      {"bare key with Command", escape, 10, 53, command, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.hotkey.firesOn(c.type, c.key, c.flags), c.fires) << c.name;
}

}  // namespace
}  // namespace lumivane
