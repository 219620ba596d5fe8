/*
 * Tests XInputCapture on a live X server set up by InputLab. Each test installs a capture whose
 * handler records every event and passes it on, and an XTestInjection on the same connection to
 * post this program's own input. Input from outside comes from xdotool, and the recorder client
 * shows what still reached the focused program. The checks cover own versus user input, key codes
 * and flags, click counts, scroll directions, a held cursor's grabs, the recall hotkey and another
 * program's keyboard grab.
 */
#include "platform/x11/XInputCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "InputLab.hpp"
#include "core/input/RecallHotkey.hpp"
#include "platform/x11/XTestInjection.hpp"

namespace lumivane::x11 {
namespace {

using T = InputEventType;

class XInputCaptureTest : public InputLab {
 protected:
  void SetUp() override {
    InputLab::SetUp();
    // A skipped or fatally failed base setup leaves no usable connection, so nothing below may
    // run.
    if (IsSkipped() || HasFatalFailure()) return;
    auto log = [this](const std::string& line) { log_.push_back(line); };
    capture_ = std::make_unique<XInputCapture>(connection_, log);
    ASSERT_TRUE(capture_->availability(false).available) << capture_->availability(false).reason;
    ASSERT_TRUE(capture_->install([this](const InputEvent& e) {
      seen_.push_back(e);
      // Passing every event means the capture alone never withholds input, so the focused program
      // should still see xdotool's keys unless a grab takes them.
      return InputVerdict::pass;
    }));
    injection_ = XTestInjection::create(connection_, log);
    ASSERT_TRUE(injection_);
    settle();
  }
  // The injection and the capture go before the base fixture tears down what they were built on.
  void TearDown() override {
    injection_.reset();
    capture_.reset();
    InputLab::TearDown();
  }

  // Copies keep arrival order, so the index checks in the tests follow the order the input was
  // sent in.
  std::vector<InputEvent> seen(T type) const {
    std::vector<InputEvent> out;
    for (const auto& e : seen_)
      if (e.type == type) out.push_back(e);
    return out;
  }
  std::size_t count(const std::function<bool(const InputEvent&)>& match) const {
    return static_cast<std::size_t>(std::count_if(seen_.begin(), seen_.end(), match));
  }

  std::unique_ptr<XInputCapture> capture_;
  std::unique_ptr<XTestInjection> injection_;
  // Every event the handler received, in order; tests clear it to measure one phase alone.
  std::vector<InputEvent> seen_;
};

TEST_F(XInputCaptureTest, SeesAnotherProgramsSyntheticInputAsTheUsers) {
  // Motion comes from a device, where it may be accelerated: what counts is how far the cursor
  // went.
  injection_->warp({200, 300});
  // This is a device motion that acceleration may enlarge, so the recorder's pointer, not the
  // requested offset, is the expected end point.
  ASSERT_TRUE(xdotool({"mousemove_relative", "--", "30", "-20"}));
  ASSERT_TRUE(waitUntil([&] { return !seen(T::mouseMoved).empty(); }));
  const auto [x, y] = recorder_->pointer();
  ASSERT_TRUE(xdotool({"key", "shift+a", "Right", "F5"}));
  ASSERT_TRUE(xdotool({"click", "1", "click", "1", "click", "3", "click", "2"}));
  ASSERT_TRUE(xdotool({"click", "4", "click", "5", "click", "7"}));
  // The scroll clicks are sent last, so once all three wheel events are in, the earlier keys and
  // clicks have arrived too.
  ASSERT_TRUE(waitUntil([&] { return seen(T::scrollWheel).size() == 3; }));

  for (const auto& e : seen_) {
    EXPECT_FALSE(e.isOwn) << raw(e.type);
    EXPECT_TRUE(e.isRealUserInput) << raw(e.type);
  }
  auto moves = seen(T::mouseMoved);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().location, (Point{double(x), double(y)}));
  EXPECT_EQ(moves.back().deltaX, x - 200);
  EXPECT_EQ(moves.back().deltaY, y - 300);
  // Acceleration may enlarge the step but not shrink it, so the 30-point request is a lower bound.
  // If the pointer ends at 233,281, the last motion must carry deltas of 33 and -19.
  EXPECT_GE(x - 200, 30);

  // Shift as a Mac reports it: a modifiers-changed event each way, its flags on the key.
  auto flags = seen(T::flagsChanged);
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].keyCode, 0x38);
  EXPECT_EQ(flags[0].flags, 0x20102u);
  EXPECT_EQ(flags[1].flags, 0x100u);
  auto downs = seen(T::keyDown);
  // The shift press shows up only as a flags change, so a, Right and F5 make exactly three key
  // downs.
  ASSERT_EQ(downs.size(), 3u);
  EXPECT_EQ(downs[0].keyCode, 0x00);
  EXPECT_EQ(downs[0].flags, 0x20102u);
  EXPECT_EQ(downs[1].keyCode, 0x7C);
  EXPECT_EQ(downs[1].flags, 0xA00100u) << "arrows carry the numeric-pad and Fn bits";
  EXPECT_EQ(downs[2].keyCode, 0x60);
  EXPECT_EQ(downs[2].flags, 0x800100u);
  EXPECT_EQ(seen(T::keyUp).size(), 3u);

  // Two quick left clicks in one place make a double click.
  auto lefts = seen(T::leftMouseDown);
  ASSERT_EQ(lefts.size(), 2u);
  EXPECT_EQ(lefts[0].clickState, 1);
  EXPECT_EQ(lefts[1].clickState, 2);
  // No motion comes between the clicks, so the double click lands where the earlier motion left
  // the pointer.
  EXPECT_EQ(lefts[1].location, (Point{double(x), double(y)}));
  EXPECT_EQ(seen(T::leftMouseUp).size(), 2u);
  EXPECT_EQ(seen(T::rightMouseDown).size(), 1u);
  auto others = seen(T::otherMouseDown);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].button, MouseButton::center);

  auto wheel = seen(T::scrollWheel);
  // Buttons 4 and 5 give vertical steps of +1 and -1, and button 7 gives a horizontal step of -1
  // with no vertical part.
  EXPECT_EQ(wheel[0].scrollVertical, 1);
  EXPECT_EQ(wheel[1].scrollVertical, -1);
  EXPECT_EQ(wheel[2].scrollHorizontal, -1);
  EXPECT_EQ(wheel[2].scrollVertical, 0);

  // Nothing was taken from the focused program.
  EXPECT_EQ(std::count_if(recorder_->events().begin(), recorder_->events().end(),
                          [](auto& e) { return e.type == KeyPress; }),
            4);
}

TEST_F(XInputCaptureTest, TellsItsOwnPostedInputFromAnotherProgramsExactly) {
  // Another program moves the pointer back and forth while this one posts motion, a key and
  // a click of its own through the same server devices.
  std::vector<std::string> moves = {"env", "DISPLAY=" + server_->name(), "xdotool"};
  // The other program alternates +50 and -50, so its 40 moves each move the pointer and still
  // leave it near where it began.
  constexpr int theirMoves = 40;
  for (int i = 0; i < theirMoves; ++i) {
    moves.insert(moves.end(), {"mousemove_relative", "--", i % 2 == 0 ? "50" : "-50", "0"});
  }
  Spawned other(moves);
  constexpr int ourMoves = 40;
  for (int i = 0; i < ourMoves; ++i) {
    injection_->postMouse({.type = T::mouseMoved, .location = {100.0 + i, 100}});
    if (i == 20) {
      injection_->postKey(0x0B, true, 0x100);  // b
      injection_->postKey(0x0B, false, 0x100);
      injection_->postMouse({.type = T::leftMouseDown, .location = {120, 100}});
      injection_->postMouse({.type = T::leftMouseUp, .location = {120, 100}});
    }
    // Syncing after each step puts every posted request on the server before the next one,
    // interleaved with the other program's moves.
    XSync(connection_->display(), False);
  }
  ASSERT_EQ(other.wait(), 0);
  // A second b comes from outside so the same key can be compared with our own; two key ups then
  // mean both have been seen.
  ASSERT_TRUE(xdotool({"key", "b"}));
  ASSERT_TRUE(waitUntil([&] { return seen(T::keyUp).size() == 2; }));
  settle();

  auto moved = [](const InputEvent& e) { return e.type == T::mouseMoved; };
  // Each posting request moved the cursor once, but the motion before a click may find the
  // cursor already there and move nothing.
  EXPECT_GE(count([&](auto& e) { return moved(e) && e.isOwn; }), ourMoves);
  // The other program can move the pointer away between steps, so each of our two click postings
  // may bring at most one extra motion of its own.
  EXPECT_LE(count([&](auto& e) { return moved(e) && e.isOwn; }), ourMoves + 2);
  EXPECT_EQ(count([&](auto& e) { return moved(e) && !e.isOwn; }), theirMoves);
  for (const auto& e : seen_) {
    // The two marks must always be opposites: nothing may count as both ours and the user's, or as
    // neither.
    EXPECT_EQ(e.isRealUserInput, !e.isOwn);
  }
  auto downs = seen(T::keyDown);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_TRUE(downs[0].isOwn);
  EXPECT_FALSE(downs[1].isOwn) << "the same key from another program is the user's";
  EXPECT_TRUE(seen(T::leftMouseDown).at(0).isOwn);
  EXPECT_TRUE(seen(T::leftMouseUp).at(0).isOwn);
}

TEST_F(XInputCaptureTest, AHeldCursorTakesAllInputAndMeasuresMotionAsFelt) {
  // How far the cursor goes for a motion of the device, acceleration included.
  injection_->warp({800, 600});
  ASSERT_TRUE(xdotool({"mousemove_relative", "--", "30", "20"}));
  ASSERT_TRUE(xdotool({"mousemove_relative", "--", "-10", "0"}));
  ASSERT_TRUE(xdotool({"mousemove_relative", "--", "300", "0"}));
  // These are where the same three moves take a free cursor from 800,600. The held deltas below
  // must add up to this.
  const auto [feltX, feltY] = recorder_->pointer();
  injection_->warp({100, 100});

  // Uncoupling the cursor and hiding it starts the hold that the wait on the next line observes.
  injection_->setCursorCoupled(false);
  injection_->hideCursor();
  // Held at the primary display's centre, the keyboard and the pointer grabbed.
  ASSERT_TRUE(waitUntil([&] { return recorder_->pointer() == std::pair{800, 600}; }));
  settle();
  // Clearing both logs makes the checks below cover only input sent while the cursor is held.
  seen_.clear();
  recorder_->clear();

  ASSERT_TRUE(xdotool({"mousemove_relative", "--", "30", "20"}));
  ASSERT_TRUE(xdotool({"mousemove_relative", "--", "-10", "0"}));
  ASSERT_TRUE(xdotool({"mousemove_relative", "--", "300", "0"}));
  ASSERT_TRUE(xdotool({"key", "b", "click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return seen(T::leftMouseUp).size() == 1; }));
  settle();
  // Small motion stays near the hold point; a long one is pulled back to it.
  const auto [heldX, heldY] = recorder_->pointer();
  // Pulling the cursor back keeps it within 150 points of the hold point, even after a 300-point
  // move.
  EXPECT_LE(std::abs(heldX - 800), 150);
  EXPECT_LE(std::abs(heldY - 600), 150);

  std::int64_t dx = 0, dy = 0;
  for (const auto& e : seen(T::mouseMoved)) {
    dx += e.deltaX;
    dy += e.deltaY;
    EXPECT_FALSE(e.isOwn);
  }
  // The deltas count motion as the user felt it, not the cursor's held position. If the free
  // cursor ended at 1130,620, the deltas must sum to 330 and 20.
  EXPECT_EQ(dx, feltX - 800);
  EXPECT_EQ(dy, feltY - 600);
  EXPECT_EQ(seen(T::keyDown).size(), 1u);
  EXPECT_EQ(seen(T::leftMouseDown).size(), 1u);
  const auto& reached = recorder_->events(true);
  EXPECT_TRUE(reached.empty()) << reached.size() << " events, the first " << reached.front();

  // Let go: the grabs are gone and input reaches the focused program again.
  injection_->setCursorCoupled(true);
  injection_->showCursor();
  injection_->warp({100, 100});
  ASSERT_TRUE(xdotool({"key", "c"}));
  ASSERT_TRUE(waitUntil([&] { return !recorder_->events().empty(); }));
  EXPECT_EQ(recorder_->events().front(), (Recorder::Event{KeyPress, 54, 0, 0, 0}));
  EXPECT_EQ(recorder_->pointer(), (std::pair{100, 100}));
  // The recorder can grab the keyboard only if the capture has dropped its own grab.
  EXPECT_EQ(XGrabKeyboard(recorder_->display(), recorder_->window(), False, GrabModeAsync,
                          GrabModeAsync, CurrentTime),
            GrabSuccess);
}

TEST_F(XInputCaptureTest, TheRecallHotkeyIsCaughtWithTheLocksOn) {
  // Without the grab the focused program gets the key.
  ASSERT_TRUE(xdotool({"key", "Caps_Lock", "Num_Lock", "ctrl+alt+k"}));
  // Caps_Lock and Num_Lock give a press and release each, and ctrl+alt+k gives three of each: ten
  // events in all.
  ASSERT_TRUE(waitUntil([&] { return recorder_->events().size() >= 10; }));
  auto kPresses = [&] {
    return std::count_if(recorder_->events().begin(), recorder_->events().end(),
                         [](auto& e) { return e.type == KeyPress && e.detail == 45; });
  };
  ASSERT_EQ(kPresses(), 1);

  // The locks are still on from the first xdotool call, so the hotkey has to be caught with those
  // extra modifiers set.
  ASSERT_TRUE(capture_->setRecallHotkey(0x28, 0xC0000));
  settle();
  seen_.clear();
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+k"}));
  ASSERT_TRUE(waitUntil([&] { return !seen(T::keyUp).empty(); }));
  auto downs = seen(T::keyDown);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].keyCode, 0x28);
  EXPECT_EQ(downs[0].flags & 0x1F0000, 0xD0000u) << "Control, Option and Caps Lock";
  settle();
  // An unchanged count of k presses shows the capture took the key despite the locks.
  EXPECT_EQ(kPresses(), 1) << "the hotkey reached the focused program";
  EXPECT_EQ(capture_->problem(), "");
  // Pressing the two locks again turns them back off for whatever runs next on the server.
  ASSERT_TRUE(xdotool({"key", "Caps_Lock", "Num_Lock"}));
}

TEST_F(XInputCaptureTest, AHotkeyAnotherProgramHoldsIsReported) {
  // The recorder takes the same key and modifiers on the root window first, so the capture's own
  // grab is refused.
  XGrabKey(recorder_->display(), 45, ControlMask | Mod1Mask,
           DefaultRootWindow(recorder_->display()), False, GrabModeAsync, GrabModeAsync);
  XSync(recorder_->display(), False);
  EXPECT_FALSE(capture_->setRecallHotkey(0x28, 0xC0000));
  const std::string problem = "The recall hotkey " + RecallHotkey{}.displayString() +
                              " is taken by another program on this display; it may not reach "
                              "Lumivane.";
  EXPECT_EQ(capture_->problem(), problem);
  EXPECT_EQ(log_, (std::vector<std::string>{"X11 capture: " + problem}));

  XUngrabKey(recorder_->display(), 45, ControlMask | Mod1Mask,
             DefaultRootWindow(recorder_->display()));
  XSync(recorder_->display(), False);
  // Once the other grab is gone, the same call succeeds and clears the reported problem.
  EXPECT_TRUE(capture_->setRecallHotkey(0x28, 0xC0000));
  EXPECT_EQ(capture_->problem(), "");
}

TEST_F(XInputCaptureTest, AnotherProgramsKeyboardGrabBlocksCaptureUntilItLetsGo) {
  EXPECT_FALSE(capture_->keyboardCapture().blocked);
  // The name and pid given here are what keyboardCapture must report as the grab's holder.
  recorder_->nameProgram("Pinentry", 4242);
  auto grab = [&] {
    return XGrabKeyboard(recorder_->display(), recorder_->window(), False, GrabModeAsync,
                         GrabModeAsync, CurrentTime);
  };
  auto ungrab = [&] {
    XUngrabKeyboard(recorder_->display(), CurrentTime);
    XSync(recorder_->display(), False);
  };
  // Without a session nothing is taken from the keyboard, so nothing is blocked, and asking
  // does not grab (a grab of ours would take the focus from the program for a moment).
  ASSERT_EQ(grab(), GrabSuccess);
  EXPECT_FALSE(capture_->keyboardCapture().blocked);
  ungrab();
  EXPECT_FALSE(capture_->drainOwnKeyboardHold().drained);

  ASSERT_EQ(grab(), GrabSuccess);
  // Uncoupling the cursor starts a session, and only then does another program's grab count as
  // blocking.
  injection_->setCursorCoupled(false);
  auto block = capture_->keyboardCapture();
  EXPECT_TRUE(block.blocked);
  EXPECT_EQ(block.holderName, "Pinentry");
  EXPECT_EQ(block.holderPid, 4242);
  ungrab();
  // Once the other program lets go, the session takes the keyboard back without any further call.
  EXPECT_FALSE(capture_->keyboardCapture().blocked) << "the session takes the keyboard back";
  EXPECT_FALSE(capture_->drainOwnKeyboardHold().drained);
  // Controlling with the keyboard back: keys are taken from the focused program.
  recorder_->events();
  ASSERT_TRUE(xdotool({"key", "d"}));
  ASSERT_TRUE(waitUntil([&] { return !seen(T::keyUp).empty(); }));
  settle();
  EXPECT_TRUE(recorder_->events().empty());
  injection_->setCursorCoupled(true);
  // Coupling the cursor again ends the session and its grab, so the recorder's grab succeeds.
  EXPECT_EQ(grab(), GrabSuccess) << "the grab went with the session";
}

}  // namespace
}  // namespace lumivane::x11
