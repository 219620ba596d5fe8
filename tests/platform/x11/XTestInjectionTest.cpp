#include "platform/x11/XTestInjection.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "InputLab.hpp"

#include <X11/XKBlib.h>

namespace lumivane::x11 {
namespace {

using Event = Recorder::Event;

class XTestInjectionTest : public InputLab {
 protected:
  void SetUp() override {
    InputLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string whyNot;
    injection_ = XTestInjection::create(
        connection_, [this](const std::string& line) { log_.push_back(line); }, &whyNot);
    ASSERT_TRUE(injection_) << whyNot;
  }
  void TearDown() override {
    injection_.reset();
    InputLab::TearDown();
  }

  // Waits until the recorder has `count` events (motion left out) and returns them.
  std::vector<Event> delivered(std::size_t count) {
    EXPECT_TRUE(waitUntil([&] { return recorder_->events().size() >= count; }))
        << recorder_->events().size() << " of " << count;
    return recorder_->events();
  }

  bool capsLockOn() {
    XkbStateRec state{};
    XkbGetState(recorder_->display(), XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  }

  std::unique_ptr<XTestInjection> injection_;
};

constexpr int press = KeyPress, release = KeyRelease;
constexpr unsigned a = 38, k = 45, shiftL = 50, shiftR = 62, controlL = 37, altL = 64, altR = 108,
                   superR = 134;

TEST_F(XTestInjectionTest, KeysArriveWithTheModifierKeysTheirFlagsName) {
  injection_->postKey(0x00, true, 0x100);  // a
  injection_->postKey(0x00, false, 0x100);
  injection_->postModifiers(0x20104);  // right Shift
  injection_->postKey(0x00, true, 0x20104);
  injection_->postKey(0x00, false, 0x20104);
  injection_->postModifiers(0x100);
  // Control and Option named with their left bits come with a key's own flags.
  injection_->postKey(0x28, true, 0xC0121);  // k
  injection_->postKey(0x28, false, 0xC0121);
  injection_->postModifiers(0x100);
  // Right Option and right Command by their own key codes, as a Windows peer's keys arrive.
  injection_->postKey(0x3D, true, 0x80140);
  injection_->postKey(0x36, true, 0x180150);
  injection_->postKey(0x00, true, 0x180150);
  injection_->postKey(0x00, false, 0x180150);
  injection_->postModifiers(0x100);

  const std::vector<Event> expected = {
      {press, a, 0, 0, 0},
      {release, a, 0, 0, 0},
      {press, shiftR, 0, 0, 0},
      {press, a, ShiftMask, 0, 0},
      {release, a, ShiftMask, 0, 0},
      {release, shiftR, ShiftMask, 0, 0},
      {press, controlL, 0, 0, 0},
      {press, altL, ControlMask, 0, 0},
      {press, k, ControlMask | Mod1Mask, 0, 0},
      {release, k, ControlMask | Mod1Mask, 0, 0},
      {release, controlL, ControlMask | Mod1Mask, 0, 0},
      {release, altL, Mod1Mask, 0, 0},
      {press, altR, 0, 0, 0},
      {press, superR, Mod1Mask, 0, 0},
      {press, a, Mod1Mask | Mod4Mask, 0, 0},
      {release, a, Mod1Mask | Mod4Mask, 0, 0},
      {release, altR, Mod1Mask | Mod4Mask, 0, 0},
      {release, superR, Mod4Mask, 0, 0},
  };
  EXPECT_EQ(delivered(expected.size()), expected);
  EXPECT_FALSE(recorder_->anythingPressed());
}

TEST_F(XTestInjectionTest, CapsLockFollowsTheFlags) {
  ASSERT_FALSE(capsLockOn());
  injection_->postModifiers(0x10100);
  injection_->postKey(0x00, true, 0x10100);
  injection_->postKey(0x00, false, 0x10100);
  auto events = delivered(4);
  EXPECT_TRUE(capsLockOn());
  EXPECT_EQ(events[2], (Event{press, a, LockMask, 0, 0}));
  // A Caps Lock key event names the lock's state after it, as a Mac's does.
  injection_->postKey(0x39, false, 0x100);
  ASSERT_TRUE(waitUntil([&] { return !capsLockOn(); }));
  injection_->postModifiers(0x100);
  settle();
  EXPECT_FALSE(capsLockOn()) << "the lock was already off";

  // Someone at this machine locks it meanwhile: a key that names it off turns it off first.
  XkbLockModifiers(recorder_->display(), XkbUseCoreKbd, LockMask, LockMask);
  XSync(recorder_->display(), False);
  ASSERT_TRUE(capsLockOn());
  settle();
  const auto before = recorder_->events().size();
  injection_->postKey(0x00, true, 0x100);
  injection_->postKey(0x00, false, 0x100);
  events = delivered(before + 4);
  EXPECT_EQ(events[before + 2], (Event{press, a, 0, 0, 0}));
  EXPECT_FALSE(capsLockOn());
}

TEST_F(XTestInjectionTest, ButtonsAndTheWheelArriveWhereTheyWerePosted) {
  // Display points count from the primary display's corner.
  connection_->setPrimary({100, 50, 800, 600});
  using T = InputEventType;
  auto mouse = [&](T type, MouseButton button, double x, double y, std::uint64_t flags = 0) {
    injection_->postMouse({.type = type, .location = {x, y}, .button = button, .flags = flags});
  };
  mouse(T::mouseMoved, MouseButton::left, 10, 20);
  ASSERT_TRUE(waitUntil([&] { return recorder_->pointer() == std::pair{110, 70}; }));

  mouse(T::leftMouseDown, MouseButton::left, 30, 40);
  mouse(T::leftMouseDragged, MouseButton::left, 35, 45);
  mouse(T::leftMouseUp, MouseButton::left, 35, 45);
  mouse(T::rightMouseDown, MouseButton::right, 35, 45);
  mouse(T::rightMouseUp, MouseButton::right, 35, 45);
  for (auto b : {MouseButton::center, MouseButton::back, MouseButton::forward}) {
    mouse(T::otherMouseDown, b, 35, 45);
    mouse(T::otherMouseUp, b, 35, 45);
  }
  // Command held over a click.
  mouse(T::leftMouseDown, MouseButton::left, 35, 45, 0x100000);
  mouse(T::leftMouseUp, MouseButton::left, 35, 45, 0x100000);
  injection_->postModifiers(0x100);
  // Lines up and down, then left and right.
  injection_->postScroll(0, 2, 0);
  injection_->postScroll(0, -1, 0);
  injection_->postScroll(1, 0, 0);
  injection_->postScroll(-2, 0, 0);

  auto events = delivered(26);
  std::vector<std::pair<int, unsigned>> buttons;
  for (const auto& e : events)
    if (e.type == ButtonPress || e.type == ButtonRelease) buttons.push_back({e.type, e.detail});
  const std::vector<std::pair<int, unsigned>> expected = {
      {ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 3}, {ButtonRelease, 3},
      {ButtonPress, 2}, {ButtonRelease, 2}, {ButtonPress, 8}, {ButtonRelease, 8},
      {ButtonPress, 9}, {ButtonRelease, 9}, {ButtonPress, 1}, {ButtonRelease, 1},
      {ButtonPress, 4}, {ButtonRelease, 4}, {ButtonPress, 4}, {ButtonRelease, 4},
      {ButtonPress, 5}, {ButtonRelease, 5}, {ButtonPress, 6}, {ButtonRelease, 6},
      {ButtonPress, 7}, {ButtonRelease, 7}, {ButtonPress, 7}, {ButtonRelease, 7},
  };
  EXPECT_EQ(buttons, expected);
  EXPECT_EQ(events.front().x, 130);
  EXPECT_EQ(events.front().y, 90);
  EXPECT_EQ(events[1].x, 135) << "the button went up where the drag ended";
  std::vector<unsigned> leftPressStates;
  for (const auto& e : events)
    if (e.type == ButtonPress && e.detail == 1) leftPressStates.push_back(e.state);
  EXPECT_EQ(leftPressStates, (std::vector<unsigned>{0, Mod4Mask}));
  EXPECT_FALSE(recorder_->anythingPressed());
}

TEST_F(XTestInjectionTest, NothingStaysPressedWhenASessionEndsOrTheAdapterGoes) {
  using T = InputEventType;
  for (int round = 0; round < 2; ++round) {
    injection_->postModifiers(0x160106);  // both Shifts, Command, right Option
    injection_->postKey(0x00, true, 0x160106);
    injection_->postKey(0x7B, true, 0xA00100);  // left arrow
    injection_->postMouse({.type = T::leftMouseDown, .location = {5, 5}});
    injection_->postMouse({.type = T::rightMouseDown, .location = {5, 5}});
    ASSERT_TRUE(waitUntil([&] { return recorder_->anythingPressed(); }));
    if (round == 0)
      injection_->releaseAll();
    else
      injection_.reset();
    ASSERT_TRUE(waitUntil([&] { return !recorder_->anythingPressed(); }));
    if (round == 0) {
      // The adapter forgot what it let go of: the same keys go down again.
      recorder_->events();
      injection_->postKey(0x00, true, 0x100);
      ASSERT_TRUE(waitUntil([&] { return recorder_->anythingPressed(); }));
      injection_->releaseAll();
    }
  }
}

TEST_F(XTestInjectionTest, KeyCodesWithoutAKeyHereAreDroppedWithOneLine) {
  injection_->postKey(0x3F, true, 0x100);  // Fn
  injection_->postKey(0x3F, false, 0x100);
  injection_->postKey(0x00, true, 0x100);
  auto events = delivered(1);
  EXPECT_EQ(events.front(), (Event{press, a, 0, 0, 0}));
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "X11 injection: macOS key code 63 has no key on this keyboard — dropped."}));
  injection_->releaseAll();
}

TEST_F(XTestInjectionTest, WarpsAndReportsTheCursorInDisplayPoints) {
  connection_->setPrimary({100, 50, 800, 600});
  injection_->warp({300, 200});
  ASSERT_TRUE(waitUntil([&] { return recorder_->pointer() == std::pair{400, 250}; }));
  EXPECT_EQ(injection_->cursorLocation(), (Point{300, 200}));
}

TEST_F(XTestInjectionTest, AWarpToWhereAMotionWasJustPostedGoesOutOnlyIfThePointerMayHaveMoved) {
  connection_->setPrimary({0, 0, 1600, 1200});
  // Any event the server sends tells that something may have happened since; a property of the
  // root stands in for the user's mouse here, as it reaches us whatever the pointer is over.
  XSelectInput(connection_->display(), connection_->root(), PropertyChangeMask);
  auto pointerAt = [&](int x, int y) {
    return waitUntil([&] { return recorder_->pointer() == std::pair{x, y}; });
  };
  injection_->postMouse({.type = InputEventType::mouseMoved, .location = {10, 20}});
  const auto next = connection_->nextRequestSerial();
  injection_->warp({10, 20});
  EXPECT_EQ(connection_->nextRequestSerial(), next) << "the motion already put the pointer there";
  ASSERT_TRUE(pointerAt(10, 20));

  // Another program moved the pointer meanwhile and no request of ours went out since: once an
  // event has come, the warp must go out.
  Display* other = recorder_->display();
  const auto handled = connection_->eventsHandled();
  XWarpPointer(other, None, DefaultRootWindow(other), 0, 0, 0, 0, 300, 300);
  recorder_->touchRootProperty();
  ASSERT_TRUE(pointerAt(300, 300));
  ASSERT_TRUE(waitUntil([&] { return connection_->eventsHandled() > handled; }));
  injection_->warp({10, 20});
  EXPECT_TRUE(pointerAt(10, 20));

  // Another request in between.
  injection_->postMouse({.type = InputEventType::mouseMoved, .location = {40, 50}});
  injection_->warp({60, 70});
  injection_->warp({40, 50});
  EXPECT_TRUE(pointerAt(40, 50));
}

}  // namespace
}  // namespace lumivane::x11
