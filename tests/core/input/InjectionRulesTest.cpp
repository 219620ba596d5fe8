/*
 * Checks two rules for injected input. InjectedEventNumber numbers each button press and returns
 * that number for the matching drag and release. InputGate::allowsInjection lets input through
 * only from the controller of an active session.
 */
#include <gtest/gtest.h>

#include "core/input/InjectedEventNumber.hpp"
#include "core/input/InputGate.hpp"

namespace lumivane {
namespace {

constexpr int kLeft = 0;
constexpr int kRight = 1;

// A seed below 2 starts the count at 1; any other seed is itself the first number, and each new
// number is one more.
TEST(InjectedEventNumber, SeedBelowTwoStartsAtOne) {
  struct Case {
    std::int64_t seed;
    std::int64_t first;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {1000, 1000}, {1000000, 1000000}};
  for (const auto& c : cases) {
    InjectedEventNumber numbers(c.seed);
    EXPECT_EQ(numbers.press(kLeft), c.first) << c.seed;
  }
}

TEST(InjectedEventNumber, DownAndUpOfAButtonShareANumber) {
  InjectedEventNumber numbers(1000);
  EXPECT_EQ(numbers.current(kLeft), 0);
  const auto leftDown = numbers.press(kLeft);
  const auto rightDown = numbers.press(kRight);
  EXPECT_EQ(leftDown, 1000);
  EXPECT_EQ(rightDown, 1001);
  // A drag of the held button carries its number; the other button's number stays its own.
  EXPECT_EQ(numbers.current(kLeft), leftDown);
  EXPECT_EQ(numbers.current(kRight), rightDown);
  EXPECT_EQ(numbers.release(kLeft), leftDown);
  EXPECT_EQ(numbers.current(kLeft), 0);
  EXPECT_EQ(numbers.current(kRight), rightDown);
  EXPECT_EQ(numbers.release(kRight), rightDown);
  EXPECT_TRUE(numbers.held.empty());
}

// A release with no held press takes a new number, and a second press of a held button replaces
// the held number.
TEST(InjectedEventNumber, UpWithoutDownGetsAFreshNumber) {
  InjectedEventNumber numbers(1000);
  EXPECT_EQ(numbers.release(kLeft), 1000);
  EXPECT_EQ(numbers.release(kLeft), 1001);
  // A second down replaces the held number: the up pairs with the latest press.
  EXPECT_EQ(numbers.press(kLeft), 1002);
  EXPECT_EQ(numbers.press(kLeft), 1003);
  EXPECT_EQ(numbers.release(kLeft), 1003);
  EXPECT_EQ(numbers.release(kLeft), 1004);
}

// The sender must equal the controller exactly, with case and trailing blanks counted. With no
// controller nothing is admitted, not even an empty sender, but an empty controller does admit an
// empty sender.
TEST(InputGate, AdmitsOnlyTheControllerDuringASession) {
  struct Case {
    bool sessionActive;
    std::optional<std::string> controller;
    const char* sender;
    bool admitted;
  } cases[] = {
      {true, "A", "A", true},           {false, "A", "A", false},        {true, "A", "B", false},
      {true, std::nullopt, "A", false}, {true, std::nullopt, "", false}, {true, "", "", true},
      {true, "A", "a", false},          {true, "A", "A ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InputGate::allowsInjection(c.sessionActive, c.controller, c.sender), c.admitted)
        << c.sessionActive << " " << c.controller.value_or("nil") << " " << c.sender;
}

}  // namespace
}  // namespace lumivane
