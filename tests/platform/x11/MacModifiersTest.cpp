/*
 * Checks MacModifiers, which keeps the set of held Mac modifier keys and a Caps Lock flag, in both
 * directions. update changes the held set and setCapsLock the lock; flags(key) gives the flags a
 * Mac would attach to an event of key, and changesFor(flags) lists the presses and releases that
 * bring the held set to those flags.
 */
#include "platform/x11/MacModifiers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace lumivane::x11 {
namespace {

// Mac virtual key codes of the eight modifier keys, left and right.
constexpr std::uint16_t leftShift = 0x38, rightShift = 0x3C, leftControl = 0x3B,
                        rightControl = 0x3E, leftOption = 0x3A, rightOption = 0x3D,
                        leftCommand = 0x37, rightCommand = 0x36;

// Case flags compose: both Shifts give 0x20106, the Shift bit 0x20000 with the baseline 0x100 and
// the side bits 0x2 and 0x4; F1's 0x800000 and the keypad's 0x200000 together make the arrow's
// 0xA00000.
TEST(MacModifiersTest, EventsCarryTheFlagsAMacSends) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> held;
    bool capsLock;
    // nullopt asks for flags with no key event; 0x00 is Mac's A and must add no key bit.
    std::optional<std::uint16_t> key;
    std::uint64_t flags;
  };
  const std::vector<Case> cases = {
      {"a plain key", {}, false, 0x00, 0x100},
      {"left Shift", {leftShift}, false, 0x00, 0x20102},
      {"right Shift", {rightShift}, false, 0x00, 0x20104},
      {"both Shifts", {leftShift, rightShift}, false, 0x00, 0x20106},
      {"left Control", {leftControl}, false, {}, 0x40101},
      {"right Control", {rightControl}, false, {}, 0x42100},
      {"left Option", {leftOption}, false, {}, 0x80120},
      {"right Option", {rightOption}, false, {}, 0x80140},
      {"left Command", {leftCommand}, false, {}, 0x100108},
      {"right Command", {rightCommand}, false, {}, 0x100110},
      {"Control and Option", {leftControl, leftOption}, false, 0x28, 0xC0121},
      {"Caps Lock", {}, true, 0x00, 0x10100},
      {"an arrow", {}, false, 0x7B, 0xA00100},
      {"a keypad digit", {}, false, 0x53, 0x200100},
      {"Num Lock (Clear)", {}, false, 0x47, 0x200100},
      {"F1", {}, false, 0x7A, 0x800100},
      {"F20", {}, false, 0x5A, 0x800100},
      {"Home", {}, false, 0x73, 0x800100},
      {"forward Delete with Shift", {leftShift}, false, 0x75, 0x820102},
      {"Return is neither", {}, false, 0x24, 0x100},
  };
  // A fresh state per case, so held keys never carry over to the next case.
  for (const auto& c : cases) {
    MacModifiers state;
    for (auto key : c.held)
      EXPECT_TRUE(state.update(key, true));
    state.setCapsLock(c.capsLock);
    EXPECT_EQ(state.flags(c.key), c.flags) << c.what;
  }
}

TEST(MacModifiersTest, OnlyModifierKeysChangeTheState) {
  MacModifiers state;
  EXPECT_FALSE(state.update(0x00, true));
  EXPECT_FALSE(state.update(0x39, true)) << "Caps Lock is a lock, not a held modifier";
  EXPECT_TRUE(state.update(leftShift, true));
  EXPECT_TRUE(state.update(leftShift, false));
  // Pressing then releasing leaves only the 0x100 bit that every flags value carries.
  EXPECT_EQ(state.flags(), 0x100u);
}

TEST(MacModifiersTest, PostedFlagsBecomePressesAndReleasesOfTheRightKeys) {
  using Changes = std::vector<std::pair<std::uint16_t, bool>>;
  struct Case {
    const char* what;
    std::vector<std::uint16_t> held;
    std::uint64_t flags;
    Changes changes;
  };
  // Without a side bit, Shift means the left key unless the right one is already held; a side bit
  // without 0x20000 presses nothing.
  const std::vector<Case> cases = {
      {"nothing to do", {}, 0x100, {}},
      {"Shift with its left bit", {}, 0x20102, {{leftShift, true}}},
      {"Shift with its right bit", {}, 0x20104, {{rightShift, true}}},
      {"Shift without side bits takes the left key", {}, 0x20000, {{leftShift, true}}},
      {"Shift without side bits keeps the right key held", {rightShift}, 0x20000, {}},
      {"the side changes", {leftShift}, 0x20104, {{leftShift, false}, {rightShift, true}}},
      {"both sides", {}, 0x20106, {{leftShift, true}, {rightShift, true}}},
      {"a side bit without the modifier bit is no modifier", {}, 0x2, {}},
      {"all go",
       {leftShift, rightControl, leftOption, rightCommand},
       0x100,
       {{leftShift, false}, {rightControl, false}, {leftOption, false}, {rightCommand, false}}},
      {"Control and Option arrive together",
       {},
       0xC0121,
       {{leftControl, true}, {leftOption, true}}},
      {"Command joins Shift", {leftShift}, 0x12010A, {{leftCommand, true}}},
  };
  for (const auto& c : cases) {
    MacModifiers state;
    for (auto key : c.held)
      state.update(key, true);
    // The vectors are compared in order: in these cases a side change lists the release first, and
    // releases go Shift, Control, Option, Command.
    EXPECT_EQ(state.changesFor(c.flags), c.changes) << c.what;
  }
}

}  // namespace
}  // namespace lumivane::x11
