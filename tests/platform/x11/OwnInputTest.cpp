/*
 * Checks that OwnInput tells its own posted input from other programs' events that the server
 * delivers under the same request serial.
 */
#include "platform/x11/OwnInput.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lumivane::x11 {
namespace {

using Kind = OwnInput::Kind;

// posted records a request's serial, kind and detail; claim is true once, for the first event
// matching all three, and after an event under serial 12 is claimed, requests 10 and 11 no longer
// match.
TEST(OwnInputTest, TheFirstMatchingEventOfAPostingRequestIsOursAndNothingElse) {
  struct Delivered {
    unsigned long serial;
    Kind kind;
    unsigned detail;
    bool own;
  };
  struct Case {
    const char* what;
    std::vector<Delivered> events;
  };
  // Posted: key 38 down at serial 10, up at 11, button 1 down at 12, a motion at 14.
  const std::vector<Case> cases = {
      {"each of ours once",
       {{10, Kind::keyPress, 38, true},
        {11, Kind::keyRelease, 38, true},
        {12, Kind::buttonPress, 1, true},
        {14, Kind::motion, 0, true}}},
      {"another program's same key right after ours",
       {{10, Kind::keyPress, 38, true}, {10, Kind::keyPress, 38, false}}},
      {"another program's event between our requests",
       {{10, Kind::keyPress, 38, true},
        {10, Kind::motion, 0, false},
        {11, Kind::keyRelease, 38, true}}},
      {"another key under our serial", {{10, Kind::keyPress, 39, false}}},
      {"the same key going the other way", {{10, Kind::keyRelease, 38, false}}},
      {"a request that made no event is passed over",
       {{12, Kind::buttonPress, 1, true}, {14, Kind::motion, 0, true}}},
      {"nothing under a passed serial",
       {{12, Kind::buttonPress, 1, true}, {10, Kind::keyPress, 38, false}}},
      {"nothing under a serial we never posted", {{13, Kind::motion, 0, false}}},
  };
  // Each case starts from a new OwnInput with the same four requests, serial 13 left unused.
  for (const auto& c : cases) {
    OwnInput own;
    own.posted(10, Kind::keyPress, 38);
    own.posted(11, Kind::keyRelease, 38);
    own.posted(12, Kind::buttonPress, 1);
    own.posted(14, Kind::motion, 0);
    for (const auto& e : c.events)
      EXPECT_EQ(own.claim(e.serial, e.kind, e.detail), e.own)
          << c.what << ": serial " << e.serial << " detail " << e.detail;
  }
}

}  // namespace
}  // namespace lumivane::x11
