/*
 * Tests TapPrecedence::needsRearm, which scans an ordered list of event taps. It reports whether
 * this process's keyboard filter sits behind another process's. keyboardFilter builds a tap with
 * all four flags set, and with copies it with one flag changed. In these cases only an enabled,
 * session-level keyboard filter of another pid placed before this process's first full keyboard
 * filter makes needsRearm true.
 */
#include "core/input/TapPrecedence.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using TapPrecedence::Tap;

constexpr std::int32_t kMe = 500;

Tap keyboardFilter(std::int32_t pid) {
  return {pid, true, true, true, true};
}

// Takes the tap by value and sets the flag through a member pointer, so one helper serves all four
// flags and leaves the caller's tap unchanged.
Tap with(Tap tap, bool Tap::*field, bool value) {
  tap.*field = value;
  return tap;
}

TEST(TapPrecedence, RearmsOnlyBehindAnotherProcessesKeyboardFilter) {
  const Tap mine = keyboardFilter(kMe);
  const Tap rival = keyboardFilter(77);
  struct Case {
    const char* name;
    std::vector<Tap> taps;
    bool rearm;
  } cases[] = {
      {"only ours", {mine}, false},
      {"ours first", {mine, rival}, false},
      {"rival ahead", {rival, mine}, true},
      {"rival ahead of a later tap of ours", {mine, rival, mine}, false},
      {"no tap of ours", {rival}, false},
      {"empty list", {}, false},
      {"rival far ahead",
       {rival, keyboardFilter(78), with(rival, &Tap::enabled, false), mine},
       true},
      // what ahead of us does not count
      {"listen-only ahead", {with(rival, &Tap::isFilter, false), mine}, false},
      {"mouse-only ahead", {with(rival, &Tap::wantsKeyboard, false), mine}, false},
      {"disabled ahead", {with(rival, &Tap::enabled, false), mine}, false},
      {"not session level ahead", {with(rival, &Tap::isSessionLevel, false), mine}, false},
      {"another tap of ours ahead", {keyboardFilter(kMe), mine}, false},
      // a tap of ours that is not a full keyboard filter is not the one we compare against
      {"rival ahead of our disabled tap only", {rival, with(mine, &Tap::enabled, false)}, false},
      {"our disabled tap, then rival, then ours",
       {with(mine, &Tap::enabled, false), rival, mine},
       true},
      {"our listen-only tap first", {with(mine, &Tap::isFilter, false), mine}, false},
  };
  // kMe is the pid passed as this process's, and taps with any other pid count as rivals.
  for (const auto& c : cases)
    EXPECT_EQ(TapPrecedence::needsRearm(c.taps, kMe), c.rearm) << c.name;
}

}  // namespace
}  // namespace lumivane
