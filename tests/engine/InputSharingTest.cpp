/*
 * Drives the input-sharing engine through a simulated mesh and checks, message by message, how an
 * edge hit starts a remote session, how forwarded input is batched and injected on the controlled
 * side, and each way a session covered here ends. The InputSharing fixture builds three trusted
 * machines in a row, clears the sent-message log once the layout has settled, and gives helpers
 * that read each engine's handoff state, cursors and posted input. Test bodies advance the
 * simulated clock by hand, so rules such as the one-second switch spacing or the 500 ms
 * acknowledgement wait are checked at exact instants. Parameter tables cover session endings and
 * keyboard-grab holders, and a separate StrayMessage fixture pairs one real engine with scripted
 * peers to show that misplaced messages change nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/MeshSupport.hpp"
#include "platform/sim/Mesh.hpp"

// One keyboard and mouse across three simulated machines side by side on the canvas, and in
// their edge maps: alpha | bravo | charlie.
namespace lumivane {
namespace {

using Kind = sim::SimInputInjection::Posted::Kind;
using test::logged;
using test::peerOf;

// Edge maps, the canvas and the sent() filters name machines by these ids, while logs, flashes and
// the indicator use the host names alpha, bravo and charlie.
const std::string kA = "A-copy";
const std::string kB = "B-copy";
const std::string kC = "C-copy";

// The recall hotkey's modifiers; tests OR in other flags to see which ones the hotkey comparison
// ignores.
constexpr std::uint64_t kControl = EventFlag::control;
constexpr std::uint64_t kOption = EventFlag::option;

// Each test gets a fresh mesh, so sessions, the switch spacing and the sent log never carry over
// from one test to the next.
class InputSharing : public ::testing::Test {
 public:
  sim::Mesh mesh;
  sim::SimEventLoop& loop = mesh.loop;

  // Trust is granted before build(), and the edge maps are set on the built engines before
  // startAll(); alpha applies and broadcasts the canvas only after the first settle() has
  // connected everyone, and the second settle() lets every peer take it in.
  void SetUp() override {
    mesh.add({.id = kA, .host = "alpha", .address = "192.168.1.10"});
    mesh.add({.id = kB, .host = "bravo", .address = "192.168.1.20"});
    mesh.add({.id = kC, .host = "charlie", .address = "192.168.1.30"});
    mesh.trustAll();
    mesh.build();
    // The edge map: bravo lies right of alpha and charlie right of bravo.
    e(kA).setEdgePeerMap({{SelectedEdge::right, kB}});
    e(kB).setEdgePeerMap({{SelectedEdge::left, kA}, {SelectedEdge::right, kC}});
    e(kC).setEdgePeerMap({{SelectedEdge::left, kB}});
    mesh.startAll();
    ASSERT_TRUE(mesh.settle());
    // The same row on the shared canvas.
    e(kA).applyTopology({{kA, {0, 0}}, {kB, {1920, 0}}, {kC, {3840, 0}}});
    e(kA).broadcastTopology();
    ASSERT_TRUE(mesh.settle());
    // Drops the greetings and layout traffic of setup, so the sent() filters see only what a test
    // causes; the first TAKE_CONTROL a test provokes is counted as one.
    mesh.sent.clear();
  }

  // handoff() and virtualCursor() reach past the engine's public view into its internal state
  // through peerOf; the other accessors read what the UI would.
  ShareManager& e(const std::string& id) { return mesh.engine(id); }
  sim::SimMachine& m(const std::string& id) { return mesh.machine(id); }
  sim::SimInputCapture& input(const std::string& id) { return m(id).input; }
  sim::SimCursor& cursor(const std::string& id) { return m(id).cursor; }
  HandoffState& handoff(const std::string& id) { return peerOf(e(id)).handoff(); }
  bool controlling(const std::string& id) { return e(id).view().handoff.isControllingRemote(); }
  bool controlled(const std::string& id) {
    return e(id).view().handoff.isBeingControlledRemotely();
  }
  bool inSession(const std::string& id) { return e(id).view().handoff.isSessionActive(); }
  // The controlled side's virtual cursor moves by forwarded deltas and, unlike the real cursor,
  // may leave the screen, e.g. x below 0 in the first second after entry.
  Point virtualCursor(const std::string& id) {
    return peerOf(e(id)).injection().virtualMousePosition;
  }
  // Messages `from` sent to `to` that begin with `prefix`, in order.
  std::vector<std::string> sent(const std::string& from, const std::string& to,
                                const std::string& prefix) {
    // Scans the whole mesh log in send order since the last clear; prefix matching means
    // "TAKE_CONTROL" also counts "TAKE_CONTROL_ACK", so tests that mean only the request add a
    // trailing space.
    std::vector<std::string> out;
    for (const auto& f : mesh.sent)
      if (f.from == from && f.to == to && f.text.starts_with(prefix)) out.push_back(f.text);
    return out;
  }
  // A copy of everything injected on that machine so far; tests slice it by a saved size to see
  // only what a step added.
  std::vector<sim::SimInputInjection::Posted> posted(const std::string& id) {
    return m(id).injection.posted;
  }
  // 50 ms is, in these tests, long enough for a TAKE_CONTROL and its acknowledgement to complete.
  void run(double seconds = 0.05) { loop.advance(seconds); }

  // alpha's cursor runs into its right edge: alpha controls bravo.
  void crossIntoBravo(double y = 540) {
    // x 1915 lies within a few points of alpha's 1920-wide right edge, so the jump counts as an
    // edge hit; the run() lets bravo's acknowledgement arrive before both sides are checked.
    input(kA).moveTo({1915, y});
    run();
    ASSERT_TRUE(controlling(kA));
    ASSERT_TRUE(controlled(kB));
  }
  // Moves alpha's mouse in `steps` events of (dx, dy), `gap` seconds apart.
  void moveOnAlpha(int steps, std::int64_t dx, std::int64_t dy, double gap = 0.01) {
    // E.g. 40 steps of +50 at 10 ms cover 2000 points in 0.4 s, more than a whole 1920-wide
    // screen.
    for (int i = 0; i < steps; ++i) {
      input(kA).move(dx, dy);
      run(gap);
    }
  }
};

// One full session with the fixture's layout: edge hit, forwarded input, the entry grace second,
// and release back through the same edge.
TEST_F(InputSharing, CrossesIntoThePeerBehindTheEdgeAndComesBackThroughIt) {
  input(kA).moveTo({1000, 300});
  // x 1000 is far from every edge, so no request goes out.
  EXPECT_TRUE(sent(kA, kB, "TAKE_CONTROL").empty());
  // The move that hits the edge is consumed on alpha, not delivered to its own desktop.
  EXPECT_EQ(input(kA).moveTo({1915, 300}), InputVerdict::swallow);
  const auto request = sent(kA, kB, "TAKE_CONTROL ");
  ASSERT_EQ(request.size(), 1u);
  // Fields: the edge, the hit point 1915.0 and 300.0, then x fraction 0.0 and y fraction 300 /
  // 1080 = 0.2777..., then the target id.
  EXPECT_EQ(request[0], "TAKE_CONTROL Right 1915.0 300.0 0.0 0.2777777777777778 " + kB);
  EXPECT_TRUE(logged(
      m(kA), "SENDER edge hit at (1915,300). Sending TAKE_CONTROL to " + kB + " (pending ACK)."));
  run();

  // Bravo enters 10 points inside its left edge at the same height; alpha hides and freezes.
  EXPECT_TRUE(controlling(kA));
  EXPECT_TRUE(controlled(kB));
  EXPECT_EQ(sent(kB, kA, "TAKE_CONTROL_ACK").size(), 1u);
  // Bravo's entry point: 10 points inside its left edge, and y = 0.2777... × 1080 = 300.
  EXPECT_EQ(cursor(kB).position, (Point{10, 300}));
  EXPECT_TRUE(logged(m(kB),
                     "RECEIVER TAKE_CONTROL: warpPoint=(10,300), bounds=X[0..1920] "
                     "Y[0..1080]"));
  // Alpha's own cursor is hidden and uncoupled for the session; both return when it ends, as the
  // final checks show.
  EXPECT_TRUE(cursor(kA).hidden);
  EXPECT_FALSE(cursor(kA).coupled);
  EXPECT_EQ(m(kA).desktop.senderIndicator, "Controlling bravo");

  // Local input is swallowed and forwarded; bravo's virtual cursor follows.
  EXPECT_EQ(input(kA).keyDown(4), InputVerdict::swallow);
  // Five moves of (20, 10) take bravo's virtual cursor from (10, 300) to (110, 350), and its real
  // cursor follows to the same point.
  moveOnAlpha(5, 20, 10);
  EXPECT_EQ(virtualCursor(kB), (Point{110, 350}));
  EXPECT_EQ(cursor(kB).position, (Point{110, 350}));
  // The key press above reaches bravo as exactly one KEY message carrying code 4.
  EXPECT_EQ(sent(kA, kB, "KEY 10 4 0").size(), 1u);

  // Pushed back over the entry edge within the first second: nothing happens.
  moveOnAlpha(3, -50, 0);
  EXPECT_TRUE(controlled(kB));
  EXPECT_LT(virtualCursor(kB).x, 0);
  // After that second, the next motion beyond the edge hands control back.
  run(1.0);
  // One more -5 puts the virtual cursor at (-45, 350), out of bounds with the grace second over;
  // bravo releases and reports the edge fractions x 0.0 and y 350 / 1080 = 0.32407....
  input(kA).move(-5, 0);
  run();
  EXPECT_FALSE(controlled(kB));
  EXPECT_FALSE(controlling(kA));
  EXPECT_EQ(sent(kB, kA, "RELEASE_CONTROL "),
            std::vector<std::string>{"RELEASE_CONTROL 0.0 0.32407407407407407"});
  EXPECT_TRUE(logged(m(kB),
                     "Virtual cursor went out of bounds (Left) at (-45,350). Releasing "
                     "control. Edge pos: (0.0, 350.0)"));
  // Alpha's cursor comes back 10 points inside the edge it left by, visible again.
  EXPECT_EQ(cursor(kA).position, (Point{1910, 350}));
  EXPECT_FALSE(cursor(kA).hidden);
  EXPECT_TRUE(cursor(kA).coupled);
  EXPECT_FALSE(m(kA).desktop.senderIndicator);
}

// Each case hands alpha a RELEASE_CONTROL with chosen fractions and checks where its cursor lands.
TEST_F(InputSharing, AReleaseAtTheMiddleReturnsTenPointsInsideTheEdgeNeverNearACorner) {
  struct Case {
    Point fractions;
    Point expected;
  };
  // (0.5, 0.5) gives (1910, 540); (0, 0) would be the corner y 0 but is kept 10 points in, giving
  // 10; (1, 1) gives 1080 − 10 = 1070.
  for (const auto& c : {Case{{0.5, 0.5}, {1910, 540}}, Case{{0.0, 0.0}, {1910, 10}},
                        Case{{1.0, 1.0}, {1910, 1070}}}) {
    SCOPED_TRACE(c.fractions.y);
    crossIntoBravo();
    // Feeds the built wire message to alpha's engine as if bravo had sent it, without going
    // through the network.
    peerOf(e(kA)).processMessage(Wire::ReleaseControl{c.fractions}.build(), kB);
    EXPECT_FALSE(controlling(kA));
    EXPECT_EQ(cursor(kA).position, c.expected);
    // Bravo's recall clears its side, and 1.1 s outlasts the one-second switch spacing so the next
    // case's crossing is accepted.
    e(kB).recall();
    run(1.1);
  }
}

// This canvas replaces the fixture's row: bravo lies left of alpha and charlie above it, so
// alpha's top-left corner touches both.
TEST_F(InputSharing, ACornerTriesLeftBeforeTopOnTheCanvas) {
  // Bravo left of alpha, charlie above it.
  e(kA).applyTopology({{kA, {0, 0}}, {kB, {-1920, 0}}, {kC, {0, -1080}}});
  e(kA).broadcastTopology();
  ASSERT_TRUE(mesh.settle());
  ASSERT_TRUE(e(kA).topologyActive());
  run(1.1);
  // (2, 2) is within reach of both the left and the top edge; the request goes only to bravo, the
  // left neighbour.
  input(kA).moveTo({2, 2});
  EXPECT_EQ(sent(kA, kC, "TAKE_CONTROL ").size(), 0u);
  const auto request = sent(kA, kB, "TAKE_CONTROL ");
  ASSERT_EQ(request.size(), 1u);
  EXPECT_TRUE(request[0].starts_with("TAKE_CONTROL Left 2.0 2.0 ")) << request[0];
  run();
  // The expected point is 10 points in from bravo's right edge, x 1910, with the y of 2 raised to
  // 10 as in the corner cases of a release.
  EXPECT_TRUE(controlled(kB));
  // Bravo enters at its right edge.
  EXPECT_EQ(cursor(kB).position, (Point{1910, 10}));
}

TEST_F(InputSharing, NoNewCrossingWithinOneSecondOfTheLastSwitch) {
  crossIntoBravo();
  e(kA).recall();  // "End Remote Session"
  EXPECT_FALSE(controlling(kA));
  run(0.5);
  // Clearing here makes the empty check below cover only the attempt made inside the second.
  mesh.sent.clear();
  input(kA).moveTo({1915, 540});
  run();
  EXPECT_TRUE(sent(kA, kB, "TAKE_CONTROL ").empty());
  EXPECT_FALSE(controlling(kA));
  run(0.5);
  // The cursor still sits at the edge from the refused attempt, so a one-point nudge counts as a
  // new edge hit once the second has passed.
  input(kA).move(1, 0);
  run();
  EXPECT_EQ(sent(kA, kB, "TAKE_CONTROL ").size(), 1u);
  EXPECT_TRUE(controlling(kA));
}

// With the left button held, even a move to x 1919 and five points further passes through on alpha
// and no request is sent.
TEST_F(InputSharing, ADragNeverCrosses) {
  input(kA).press(MouseButton::left);
  EXPECT_EQ(input(kA).moveTo({1919, 540}), InputVerdict::pass);
  input(kA).move(5, 0);
  run();
  EXPECT_TRUE(sent(kA, kB, "TAKE_CONTROL").empty());
  EXPECT_FALSE(controlling(kA));
  // After the release, a one-point move to the left still crosses: the cursor is at the edge, so
  // no motion toward it is needed.
  input(kA).release(MouseButton::left);
  input(kA).move(-1, 0);
  run();
  EXPECT_TRUE(controlling(kA));
}

// Motion starts a second into the session, past the grace period; 40 steps of +50 from x 10 pass
// bravo's right edge, behind which bravo's edge map puts charlie.
TEST_F(InputSharing, ReachingAThirdMachineRedirectsTheControllerThere) {
  crossIntoBravo();
  run(1.0);
  moveOnAlpha(40, 50, 0);
  EXPECT_FALSE(controlled(kB));
  EXPECT_TRUE(controlled(kC));
  EXPECT_TRUE(controlling(kA));
  EXPECT_EQ(handoff(kA).controllingPeerId, kC);
  const auto forward = sent(kB, kA, "FORWARD ");
  ASSERT_EQ(forward.size(), 1u);
  // Bravo tells alpha to go to charlie through its Right edge at fractions (0.0, 0.5), where 0.5 =
  // 540 / 1080, and releases alpha at (1.0, 0.5).
  EXPECT_EQ(forward[0], "FORWARD " + kC + " Right 0.0 0.5");
  EXPECT_EQ(sent(kB, kA, "RELEASE_CONTROL "), std::vector<std::string>{"RELEASE_CONTROL 1.0 0.5"});
  // Alpha asks charlie itself; the hit point fields are 0 0 here, unlike a local edge hit.
  EXPECT_EQ(sent(kA, kC, "TAKE_CONTROL "),
            std::vector<std::string>{"TAKE_CONTROL Right 0 0 0.0 0.5 " + kC});
  EXPECT_TRUE(logged(m(kA),
                     "RELEASE_CONTROL accompanies FORWARD \u2014 redirecting, skipping "
                     "local warp (timeout fallback: (1910,540))."));
  EXPECT_TRUE(logged(m(kA), "Redirecting to charlie via Right (FORWARD)"));
  // Charlie's cursor enters at its left edge; bravo's stays 15 points inside its right edge.
  EXPECT_TRUE(logged(m(kC),
                     "RECEIVER TAKE_CONTROL: warpPoint=(10,540), bounds=X[0..1920] "
                     "Y[0..1080]"));
  // Bravo's real cursor is left 15 points inside its right edge: 1920 − 15 = 1905.
  EXPECT_EQ(cursor(kB).position, (Point{1905, 540}));
  // Alpha's cursor never came back meanwhile.
  EXPECT_TRUE(cursor(kA).hidden);
  // Alpha keeps the 1915 of its first crossing: the RELEASE_CONTROL that came with FORWARD does
  // not warp it.
  EXPECT_EQ(cursor(kA).position, (Point{1915, 540}));
  // Input now drives charlie.
  const Point before = virtualCursor(kC);
  moveOnAlpha(1, 30, 0);
  // One +30 move shifts only charlie's virtual x; y stays at its entry height 540.
  EXPECT_EQ(virtualCursor(kC), (Point{before.x + 30, 540}));
}

// Crossing at y 270 makes the fallback point easy to tell from a centred one.
TEST_F(InputSharing, ARedirectThatIsNeverAnsweredLeavesTheCursorAtTheFallbackPoint) {
  crossIntoBravo(270);
  // Only the alpha–charlie link is cut: bravo still gets the motion and sends FORWARD, but
  // charlie's acknowledgement never comes.
  mesh.partition(kA, kC);
  run(1.0);
  moveOnAlpha(40, 50, 0);
  EXPECT_EQ(handoff(kA).pendingControlPeerId, kC);
  // 0.6 s exceeds the 500 ms acknowledgement wait; alpha gives up on charlie, bravo is no longer
  // in a session, and charlie's host name is flashed.
  run(0.6);
  EXPECT_FALSE(controlling(kA));
  EXPECT_FALSE(inSession(kB));
  EXPECT_TRUE(logged(m(kA), "TAKE_CONTROL_ACK timeout from " + kC +
                                " \u2014 no reply in 500 ms (dead connection or unresponsive "
                                "peer). Aborting redirect."));
  EXPECT_EQ(m(kA).desktop.errorFlashes, std::vector<std::string>{"Connection to charlie failed"});
  // The point of alpha's own right edge where bravo let go.
  EXPECT_EQ(cursor(kA).position, (Point{1910, 270}));
  EXPECT_FALSE(cursor(kA).hidden);
}

// Charlie's edge map puts bravo on its left, so this hit at x 2 makes bravo controlled by charlie
// before alpha asks.
TEST_F(InputSharing, AReleaseBeforeTheAcknowledgementMeansBusy) {
  // Charlie controls bravo.
  input(kC).moveTo({2, 540});
  run();
  ASSERT_TRUE(controlled(kB));
  input(kA).moveTo({1915, 540});
  run();
  EXPECT_TRUE(logged(m(kB),
                     "TAKE_CONTROL from alpha while controlled by charlie \u2014 "
                     "rejecting."));
  // Alpha aborts on the refusal itself rather than after the 500 ms wait, and the flash says busy
  // instead of failed.
  EXPECT_TRUE(logged(m(kA),
                     "TAKE_CONTROL refused by bravo \u2014 peer is busy. Aborting "
                     "immediately (#149)."));
  EXPECT_EQ(m(kA).desktop.errorFlashes, std::vector<std::string>{"bravo is busy"});
  EXPECT_FALSE(controlling(kA));
  EXPECT_FALSE(handoff(kA).pendingControlPeerId);
  // The refusal leaves charlie's session with bravo in place.
  EXPECT_EQ(handoff(kB).controlledByPeerId, kC);
}

// Steps the clock until `done`, and answers when that happened.
double timeOf(sim::SimEventLoop& loop, const std::function<bool()>& done, double limit) {
  // Steps in 10 ms slices, so the answer lies at most 10 ms after `done` first held; if `limit`
  // seconds run out first, the time of the last step is returned whether or not `done` held.
  for (double t = 0; t < limit && !done(); t += 0.01)
    loop.advance(0.01);
  return loop.now();
}

TEST_F(InputSharing, ASilentPeerIsReleasedByTheHeartbeatAndTheWatchdogWithinTheirTick) {
  crossIntoBravo();
  // Three seconds let a ping and its pong go both ways, so lastPongTime and lastPingReceivedTime
  // are set before the link is cut.
  run(3.0);  // a ping and its pong went both ways
  // The partition cuts both directions: alpha gets no pongs and bravo no pings.
  mesh.partition(kA, kB);
  const double controllerEnd = timeOf(
      loop, [&] { return !controlling(kA); }, 12);
  const double lastPong = handoff(kA).lastPongTime;
  // Alpha ends its session more than 5 s and at most 7 s after the last pong; the extra 0.01
  // allows for the 10 ms steps of timeOf.
  EXPECT_GT(controllerEnd - lastPong, 5.0);
  EXPECT_LE(controllerEnd - lastPong, 7.01);
  EXPECT_TRUE(logged(m(kA), "Heartbeat timeout \u2014 remote not responding. Releasing control."));

  const double controlledEnd = timeOf(
      loop, [&] { return !controlled(kB); }, 12);
  const double lastPing = handoff(kB).lastPingReceivedTime;
  // Bravo's watchdog bounds are later: more than 8 s and at most 10 s after the last ping it
  // received.
  EXPECT_GT(controlledEnd - lastPing, 8.0);
  EXPECT_LE(controlledEnd - lastPing, 10.01);
  EXPECT_TRUE(logged(m(kB),
                     "RECEIVER watchdog: no PING from controller for >8s \u2014 "
                     "self-releasing (#19)."));
}

// The same steps run with each presser: alpha the controller, bravo the controlled, and charlie
// outside the session.
TEST_F(InputSharing, TheRecallHotkeyOnAnyMachineEndsEverySession) {
  for (const auto& presser : {kA, kB, kC}) {
    SCOPED_TRACE(presser);
    crossIntoBravo();
    // Shift added: not the hotkey.
    input(presser).flags = kControl | kOption | EventFlag::shift;
    input(presser).keyDown(40);
    run();
    EXPECT_TRUE(controlled(kB));
    // Caps Lock is not compared.
    input(presser).flags = kControl | kOption | EventFlag::capsLock;
    // The hotkey press is swallowed on the presser, whichever machine that is.
    EXPECT_EQ(input(presser).keyDown(40), InputVerdict::swallow);
    run();
    EXPECT_TRUE(logged(m(presser), "Recall hotkey (Ctrl+Alt+K) triggered."));
    for (const auto& id : {kA, kB, kC})
      EXPECT_FALSE(inSession(id)) << id;
    for (const auto& id : {kA, kB, kC})
      if (id != presser) {
        // The presser sends PANIC_RESET once to each of the other two machines.
        EXPECT_EQ(sent(presser, id, "PANIC_RESET").size(), 1u) << id;
      }
    // Alpha's cursor ends at its screen centre, (1920 / 2, 1080 / 2) = (960, 540), whoever
    // pressed.
    EXPECT_EQ(cursor(kA).position, (Point{960, 540}));
    // Releasing the key and flags leaves nothing held for the next presser, clearing sent keeps
    // the PANIC_RESET count per presser, and 1.1 s lets the switch spacing pass.
    input(presser).keyUp(40);
    input(presser).flags = 0;
    mesh.sent.clear();
    run(1.1);
  }
}

// Bravo must tell a person at its keyboard from the input it injects for alpha and from other
// programs' synthetic events.
TEST_F(InputSharing, RealLocalInputReclaimsTheControlledMachineItsOwnInjectedInputNever) {
  crossIntoBravo();
  run(1.0);
  // Forwarded typing, clicking and motion come back through bravo's filter as its own.
  input(kA).keyDown(0);
  input(kA).keyUp(0);
  input(kA).press(MouseButton::left);
  input(kA).release(MouseButton::left);
  moveOnAlpha(20, 30, 5);
  run();
  EXPECT_TRUE(controlled(kB));
  EXPECT_EQ(test::count(m(kB), "RECLAIM"), 0u);

  // Another program's synthetic key press is not the user either.
  InputEvent synthetic;
  // A keyDown marked as not real user input, injected through bravo's capture, leaves the session
  // running.
  synthetic.type = InputEventType::keyDown;
  synthetic.isRealUserInput = false;
  input(kB).inject(synthetic);
  EXPECT_TRUE(controlled(kB));

  // A person at bravo's keyboard takes it back.
  EXPECT_EQ(input(kB).keyDown(12), InputVerdict::pass);
  EXPECT_TRUE(logged(m(kB),
                     "RECLAIM (#109): real key press while controlled (keyCode=12) "
                     "\u2014 ending session."));
  EXPECT_FALSE(controlled(kB));
  run();
  EXPECT_FALSE(controlling(kA));
}

TEST_F(InputSharing, MotionAtAThousandEventsASecondArrivesInFull) {
  crossIntoBravo();
  const Point start = virtualCursor(kB);
  // The motion alpha has put on the wire so far.
  auto sentMotion = [&] {
    Point sum{0, 0};
    for (const auto& d : sent(kA, kB, "MOUSE_DELTA ")) {
      auto parsed = Wire::MouseDelta::parse(d);
      EXPECT_TRUE(parsed) << d;
      if (parsed) sum = {sum.x + parsed->dx, sum.y + parsed->dy};
    }
    return sum;
  };
  // One event per millisecond for a second: dx is 1 each time and dy alternates 0 and 1, so the
  // totals are 1000 and 500.
  for (int i = 0; i < 1000; ++i) {
    run(0.001);
    input(kA).move(1, i % 2);
  }
  // What is left when the motion stops follows within one send interval.
  run(0.0021);
  EXPECT_EQ(sentMotion(), (Point{1000, 500}));
  // At most one message per 2 ms.
  EXPECT_LE(sent(kA, kB, "MOUSE_DELTA ").size(), 501u);

  // The longest wait: after a rest, motion that stops just after a message went out.
  run(0.01);
  // After a 10 ms rest the first move goes out at once (1003); the next, within 2 ms of it, is
  // held and follows one interval later, giving (1005, 501).
  input(kA).move(3, 0);
  ASSERT_EQ(sentMotion(), (Point{1003, 500}));
  input(kA).move(2, 1);
  EXPECT_EQ(sentMotion(), (Point{1003, 500}));
  run(0.0021);
  EXPECT_EQ(sentMotion(), (Point{1005, 501}));
  run(0.05);
  // After 50 ms bravo's virtual cursor has moved by exactly what was sent, so nothing was lost
  // between send and injection.
  EXPECT_EQ(virtualCursor(kB), (Point{start.x + 1005, start.y + 501}));
}

// Presses a key pair and the left button on alpha while it controls bravo.
struct SessionEnd {
  // name labels the parameter in test names; end ends the session between alpha and bravo one
  // particular way.
  const char* name;
  std::function<void(InputSharing&)> end;
};

class SessionEndReleasesEverything : public InputSharing,
                                     public ::testing::WithParamInterface<SessionEnd> {};

// Every listed ending must leave bravo with no held button, key or modifier from alpha.
TEST_P(SessionEndReleasesEverything, KeysButtonsAndModifiers) {
  crossIntoBravo();
  run(1.0);
  // Control is held, then keys 0 and 1 and the left button are pressed in that order, all
  // forwarded to bravo after the grace second.
  input(kA).modifiers(kControl);
  input(kA).keyDown(0);
  input(kA).keyDown(1);
  input(kA).press(MouseButton::left);
  run();
  // Posts before the ending; the search below starts here.
  const auto before = posted(kB).size();
  GetParam().end(*this);
  run();
  EXPECT_FALSE(controlled(kB));
  const auto all = posted(kB);
  // From the release of the left button on: motion posted on the way is not part of it.
  auto up = std::find_if(all.begin() + static_cast<long>(before), all.end(), [](const auto& p) {
    return p.kind == Kind::mouse && p.mouse.type == InputEventType::leftMouseUp;
  });
  const std::vector<sim::SimInputInjection::Posted> after(up, all.end());
  ASSERT_GE(after.size(), 4u);
  // Releases come in reverse order of pressing: the left button, key 1, key 0, then the modifiers
  // set back to 0.
  EXPECT_EQ(after[0].kind, Kind::mouse);
  EXPECT_EQ(after[0].mouse.type, InputEventType::leftMouseUp);
  EXPECT_EQ(after[1].kind, Kind::key);
  EXPECT_EQ(after[1].keyCode, 1);
  EXPECT_FALSE(after[1].down);
  EXPECT_EQ(after[2].kind, Kind::key);
  EXPECT_EQ(after[2].keyCode, 0);
  EXPECT_FALSE(after[2].down);
  EXPECT_EQ(after[3].kind, Kind::modifiers);
  EXPECT_EQ(after[3].flags, 0u);
  EXPECT_TRUE(logged(m(kB), "RECEIVER session end: released held LEFT button (#141)."));
  // Bravo's record of modifiers held by its controller is back to 0 as well.
  EXPECT_EQ(peerOf(e(kB)).injection().inboundModifierFlags, 0u);
}

// Eight endings: the link dropped, recall on either side, a panic from charlie outside the
// session, stop on bravo, a right-button press at bravo, alpha's cursor pushed back over bravo's
// left edge, and the watchdog.
INSTANTIATE_TEST_SUITE_P(
    EveryPath, SessionEndReleasesEverything,
    ::testing::Values(
        SessionEnd{
            "linkToTheControllerDrops",
            [](InputSharing& t) { t.mesh.drop(*test::connectionOf(t.mesh.engine(kB), kA)); }},
        SessionEnd{"recallOnTheControlledMachine",
                   [](InputSharing& t) { t.mesh.engine(kB).recall(); }},
        SessionEnd{"recallOnTheController", [](InputSharing& t) { t.mesh.engine(kA).recall(); }},
        SessionEnd{"panic", [](InputSharing& t) { t.mesh.engine(kC).panicReset(); }},
        SessionEnd{"stop", [](InputSharing& t) { t.mesh.engine(kB).stop(); }},
        SessionEnd{"reclaim",
                   [](InputSharing& t) { t.mesh.machine(kB).input.press(MouseButton::right); }},
        SessionEnd{"backHit",
                   [](InputSharing& t) {
                     // Five moves of -100 take the virtual cursor from about x 10 to -490, past
                     // bravo's left edge after the grace second.
                     for (int i = 0; i < 5; ++i) {
                       t.mesh.machine(kA).input.move(-100, 0);
                       t.mesh.loop.advance(0.01);
                     }
                   }},
        SessionEnd{"watchdog",
                   [](InputSharing& t) {
                     // 11 s without pings is beyond the 8 to 10 s watchdog window checked in the
                     // heartbeat test.
                     t.mesh.partition(kA, kB);
                     t.mesh.loop.advance(11);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Middle and side buttons are forwarded only while bravo's recorded platform is this edition's.
TEST_F(InputSharing, MiddleAndSideButtonsGoOnlyBetweenTwoCopiesOfThisEdition) {
  crossIntoBravo();
  // The middle press is swallowed on alpha, and the move while it is held is posted on bravo as a
  // drag.
  EXPECT_EQ(input(kA).press(MouseButton::center), InputVerdict::swallow);
  input(kA).move(3, 0);
  EXPECT_EQ(input(kA).release(MouseButton::center), InputVerdict::swallow);
  input(kA).press(MouseButton::back);
  run();
  // Three button messages, in order, for the middle press, the middle release and the back press;
  // the move in between goes as motion.
  EXPECT_EQ(sent(kA, kB, "OTHER_MOUSE_BUTTON "),
            (std::vector<std::string>{"OTHER_MOUSE_BUTTON 25 2 1", "OTHER_MOUSE_BUTTON 26 2 1",
                                      "OTHER_MOUSE_BUTTON 25 3 1"}));
  std::vector<std::pair<InputEventType, MouseButton>> clicks;
  for (const auto& p : posted(kB))
    if (p.kind == Kind::mouse && p.mouse.type != InputEventType::mouseMoved)
      clicks.emplace_back(p.mouse.type, p.mouse.button);
  EXPECT_EQ(clicks, (std::vector<std::pair<InputEventType, MouseButton>>{
                        {InputEventType::otherMouseDown, MouseButton::center},
                        {InputEventType::otherMouseDragged, MouseButton::center},
                        {InputEventType::otherMouseUp, MouseButton::center},
                        {InputEventType::otherMouseDown, MouseButton::back}}));
  // The session's end lets the side button go.
  e(kB).recall();
  // Recall makes bravo release the back button still held; that release is second-to-last among
  // its posts, not last.
  EXPECT_EQ(posted(kB)[posted(kB).size() - 2].mouse.type, InputEventType::otherMouseUp);

  // A peer that greeted as another edition never hears of them.
  peerOf(e(kA)).connections().peerPlatforms[kB] = "mac";
  // With bravo's platform set to "mac", alpha treats it as another edition; 1.1 s lets the switch
  // spacing pass after the recall.
  run(1.1);
  input(kA).release(MouseButton::back);
  crossIntoBravo();
  mesh.sent.clear();
  // Now the middle press passes through on alpha instead of being swallowed, and no button message
  // is sent.
  EXPECT_EQ(input(kA).press(MouseButton::center), InputVerdict::pass);
  run();
  EXPECT_TRUE(sent(kA, kB, "OTHER_MOUSE_BUTTON").empty());
}

// A controlled copy and a scripted peer that greets as the Windows edition.
TEST(InputFromOtherEditions, AWindowsPeersLeftControlAndCArriveAsControlFlaggedKeyEight) {
  // Only bravo is a full engine; the scripted peer's PEER_HELLO ends with "windows", which decides
  // how bravo reads its key codes.
  sim::Mesh mesh;
  mesh.add({.id = kB, .host = "bravo", .address = "192.168.1.20"});
  auto& windows = mesh.addScriptedPeer("W-copy", "whiskey", "192.168.1.40");
  mesh.trust(kB, "W-copy");
  mesh.startAll();
  mesh.connectScripted("W-copy", kB, "PEER_HELLO W-copy whiskey windows");
  // A TAKE_CONTROL straight from the script puts bravo under its control without any edge
  // crossing.
  windows.send("TAKE_CONTROL Right 1919.0 540.0 1.0 0.5 " + kB);
  mesh.loop.advance(0.1);
  ASSERT_TRUE(mesh.engine(kB).view().handoff.isBeingControlledRemotely());
  auto& injection = mesh.machine(kB).injection;
  injection.posted.clear();
  // Five KEY messages: 162 down, 67 down, 67 up, 162 up, 255 down; the asserts show 162 becomes a
  // Control modifier change, 67 becomes key code 8 carrying Control, and 255 posts nothing,
  // leaving four posts.
  for (const char* key :
       {"KEY 10 162 0", "KEY 10 67 0", "KEY 11 67 0", "KEY 11 162 0", "KEY 10 255 0"})
    windows.send(key);
  mesh.loop.advance(0.1);
  using P = sim::SimInputInjection::Posted;
  const auto& p = injection.posted;
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].kind, P::Kind::modifiers);
  EXPECT_EQ(p[0].flags, kControl);
  EXPECT_EQ(p[1].kind, P::Kind::key);
  EXPECT_EQ(p[1].keyCode, 8);
  EXPECT_TRUE(p[1].down);
  EXPECT_EQ(p[1].flags, kControl);
  EXPECT_EQ(p[2].keyCode, 8);
  EXPECT_FALSE(p[2].down);
  EXPECT_EQ(p[2].flags, kControl);
  EXPECT_EQ(p[3].kind, P::Kind::modifiers);
  EXPECT_EQ(p[3].flags, 0u);
  EXPECT_TRUE(logged(mesh.machine(kB), "Unknown Windows VK 255 \u2014 ignoring."));
}

// A key code too wide for 16 bits is dropped rather than posted.
TEST(InputFromOtherEditions, AMacKeyCodeWiderThanSixteenBitsIsDroppedWithOneLineASecond) {
  sim::Mesh mesh;
  mesh.add({.id = kB, .host = "bravo", .address = "192.168.1.20"});
  auto& mac = mesh.addScriptedPeer("M-copy", "mike", "192.168.1.40");
  mesh.trust(kB, "M-copy");
  mesh.startAll();
  mesh.connectScripted("M-copy", kB, "PEER_HELLO M-copy mike mac");
  mac.send("TAKE_CONTROL Right 1919.0 540.0 1.0 0.5 " + kB);
  mesh.loop.advance(0.1);
  auto& injection = mesh.machine(kB).injection;
  injection.posted.clear();
  // 65536 and 70000 do not fit in 16 bits and are dropped, while 65535, the largest that fits, is
  // posted; the two drops within 0.1 s log only one line.
  for (const char* key : {"KEY 10 65536 0", "KEY 10 70000 0", "KEY 10 65535 0"})
    mac.send(key);
  mesh.loop.advance(0.1);
  ASSERT_EQ(injection.posted.size(), 1u);
  EXPECT_EQ(injection.posted[0].keyCode, 65535);
  EXPECT_EQ(test::count(mesh.machine(kB), "RECEIVER KEY: DROPPED key code "), 1u);
}

}  // namespace
}  // namespace lumivane

namespace lumivane {
namespace {

TEST_F(InputSharing, AKeyboardCaptureHoldIsAnnouncedToTheControlledPeerAndItsEndToo) {
  crossIntoBravo();
  // Alpha's capture reports a grab by pid 4711 named "Password Manager"; the 5 s run gives the
  // engine time to notice it.
  input(kA).keyboardBlock = {true, 4711, "Password Manager"};
  run(5.0);
  EXPECT_TRUE(logged(m(kA),
                     "The keyboard is grabbed by another process (likely PID 4711 "
                     "Password Manager) \u2014 keyboard events are invisible to the filter: "
                     "key forwarding and the recall hotkey are DEAD until it releases "
                     "(#160)."));
  EXPECT_EQ(e(kA).view().reclaim.secureInputWarning(), "likely \"Password Manager\"");
  // Bravo hears of it in one INPUT_DEGRADED message carrying the holder's name, and shows a banner
  // naming alpha as the blocked machine.
  EXPECT_EQ(sent(kA, kB, "INPUT_"),
            std::vector<std::string>{"INPUT_DEGRADED secure_input Password Manager"});
  EXPECT_EQ(m(kB).desktop.inputDegradedBanner,
            "\u2328\ufe0f Keyboard blocked on alpha (likely Password Manager)");

  // Once the block is cleared and 5 s pass, alpha logs the release, clears its warning and sends
  // INPUT_RESTORED, which removes bravo's banner.
  input(kA).keyboardBlock = {};
  run(5.0);
  EXPECT_TRUE(
      logged(m(kA), "The keyboard grab was released \u2014 keyboard capture restored (#160)."));
  EXPECT_FALSE(e(kA).view().reclaim.secureInputWarning());
  EXPECT_EQ(sent(kA, kB, "INPUT_").back(), "INPUT_RESTORED");
  EXPECT_FALSE(m(kB).desktop.inputDegradedBanner);
}

// What the adapter can tell of the program holding the keyboard, and what each side then shows.
struct HolderCase {
  // pid and holder are what the adapter reports; the four strings below are alpha's log part,
  // alpha's warning, the message to bravo and bravo's banner suffix.
  const char* name;
  std::optional<std::int32_t> pid;
  std::optional<std::string> holder;
  std::string logged;  // between "held by another process" and the dash
  std::string warning;
  std::string announced;
  std::string banner;
  // Makes gtest print only the case name for a failing parameter.
  friend void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }
};

class KeyboardHolder : public InputSharing, public ::testing::WithParamInterface<HolderCase> {};

// Each case checks all four outputs for one combination of what the adapter knows about the grab.
TEST_P(KeyboardHolder, IsNamedWithWhatTheAdapterKnows) {
  const auto& c = GetParam();
  crossIntoBravo();
  input(kA).keyboardBlock = {true, c.pid, c.holder};
  run(5.0);
  EXPECT_TRUE(logged(m(kA), "The keyboard is grabbed by another process" + c.logged +
                                " \u2014 keyboard events are invisible to the filter: key "
                                "forwarding and the recall hotkey are DEAD until it releases "
                                "(#160)."));
  EXPECT_EQ(e(kA).view().reclaim.secureInputWarning(), c.warning);
  EXPECT_EQ(sent(kA, kB, "INPUT_"), std::vector<std::string>{c.announced});
  EXPECT_EQ(m(kB).desktop.inputDegradedBanner, "\u2328\ufe0f Keyboard blocked on alpha" + c.banner);
}

// Five cases: name with pid; name alone; pid alone, where the text "pid 4711" is used as the
// holder's name; neither; and pid 0 with an empty name, which comes out like neither: no suffix,
// an empty warning and a bare INPUT_DEGRADED.
INSTANTIATE_TEST_SUITE_P(
    EveryKnownPart, KeyboardHolder,
    ::testing::Values(
        HolderCase{"nameAndPid", 4711, "pinentry", " (likely PID 4711 pinentry)",
                   "likely \"pinentry\"", "INPUT_DEGRADED secure_input pinentry",
                   " (likely pinentry)"},
        HolderCase{"nameAlone", std::nullopt, "xscreensaver", " (likely xscreensaver)",
                   "likely \"xscreensaver\"", "INPUT_DEGRADED secure_input xscreensaver",
                   " (likely xscreensaver)"},
        HolderCase{"pidAlone", 4711, std::nullopt, " (likely PID 4711 pid 4711)",
                   "likely \"pid 4711\"", "INPUT_DEGRADED secure_input pid 4711",
                   " (likely pid 4711)"},
        HolderCase{"nothing", std::nullopt, std::nullopt, "", "", "INPUT_DEGRADED secure_input",
                   ""},
        // A process id of 0 names nobody, and neither does an empty name.
        HolderCase{"emptyNameAndPidZero", 0, "", "", "", "INPUT_DEGRADED secure_input", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A grab held by this process itself is drained, not reported to the user.
TEST_F(InputSharing, AHoldOfOurOwnIsDrainedAtTheSecondTick) {
  input(kA).keyboardBlock = {true, std::nullopt, std::nullopt};
  input(kA).ownHold = true;
  run(5.0);
  // After the first 5 s the warning is an empty string rather than absent, and no drain has
  // happened yet.
  EXPECT_EQ(e(kA).view().reclaim.secureInputWarning(), "");
  EXPECT_EQ(input(kA).drainCalls, 0);
  // After the next 5 s the hold has been drained exactly once and the grab is reported as
  // released.
  run(5.0);
  EXPECT_EQ(input(kA).drainCalls, 1);
  EXPECT_TRUE(logged(m(kA),
                     "The keyboard grab was held by our own process \u2014 drained and "
                     "self-healed (#174)."));
  EXPECT_TRUE(
      logged(m(kA), "The keyboard grab was released \u2014 keyboard capture restored (#160)."));
  EXPECT_FALSE(e(kA).view().reclaim.secureInputWarning());
}

TEST_F(InputSharing, ASessionStartedDuringAHoldAnnouncesItAtOnce) {
  // The block starts with nothing known about its holder, before any session exists.
  input(kA).keyboardBlock = {true, std::nullopt, std::nullopt};
  run(5.0);
  crossIntoBravo();
  // Entering the session sends the bare INPUT_DEGRADED at once, without waiting for the next
  // check.
  EXPECT_TRUE(logged(m(kA),
                     "SENDER entering session with input degraded: INPUT_DEGRADED "
                     "secure_input (#208)."));
  EXPECT_EQ(sent(kA, kB, "INPUT_"), std::vector<std::string>{"INPUT_DEGRADED secure_input"});
  EXPECT_EQ(m(kB).desktop.inputDegradedBanner, "\u2328\ufe0f Keyboard blocked on alpha");
  // The banner goes with the session.
  e(kA).recall();
  run();
  EXPECT_FALSE(m(kB).desktop.inputDegradedBanner);
}

TEST_F(InputSharing, AnotherKeyboardFilterAheadOfOursIsOvertakenWhenASessionStarts) {
  // One filter is reported ahead of alpha's; installs counts filter installations, and starting
  // the session adds exactly one.
  input(kA).filtersAhead = {{999, true, true, true, true}};
  const int installs = input(kA).installs;
  crossIntoBravo();
  run();
  EXPECT_TRUE(logged(m(kA),
                     "Filter re-arm: another keyboard filter is ahead of ours \u2014 "
                     "re-inserting at head so Alt+Tab reaches the filter while controlling "
                     "(#182)."));
  EXPECT_EQ(input(kA).installs, installs + 1);
  // Input still flows through the new filter.
  EXPECT_EQ(input(kA).keyDown(4), InputVerdict::swallow);
}

// Alpha notices its filter disabled, logs it and enables it again, and a crossing afterwards works
// as usual.
TEST_F(InputSharing, AFilterTheSystemSwitchedOffIsSwitchedOnAgain) {
  input(kA).disableFilter();
  EXPECT_TRUE(logged(m(kA), "Input filter was disabled by the system \u2014 re-enabling."));
  EXPECT_TRUE(input(kA).enabled);
  crossIntoBravo();
}

TEST_F(InputSharing, OneOfOurWindowsWithFocusKeepsTheCursorHome) {
  // A focused window of alpha's own called "Settings" blocks crossings even once the one-second
  // spacing has passed.
  m(kA).desktop.keyWindow = "Settings";
  input(kA).moveTo({1915, 540});
  input(kA).move(1, 0);
  run(1.0);
  input(kA).move(1, 0);
  EXPECT_FALSE(controlling(kA));
  EXPECT_TRUE(sent(kA, kB, "TAKE_CONTROL").empty());
  // Several edge hits at x 1915 to 1917 produce only one EDGE-BLOCKED line, matched by the prefix
  // "cursor=(19".
  EXPECT_EQ(test::count(m(kA), "EDGE-BLOCKED: cursor=(19"), 1u);
  EXPECT_TRUE(logged(m(kA),
                     "EDGE-BLOCKED: cursor=(1915,540) reason=keyWindow 'Settings' has "
                     "focus \u2014 close it to cross (#134)"));
  // With the window gone, a one-point move at the edge crosses at once.
  m(kA).desktop.keyWindow.reset();
  input(kA).move(-1, 0);
  run();
  EXPECT_TRUE(controlling(kA));
}

// A machine without input capture still starts and keeps retrying the filter install.
TEST(InputCapture, WithoutCaptureTheEngineRunsAndRetriesEveryFiveSeconds) {
  sim::Mesh mesh;
  auto& machine = mesh.add({.id = kA, .host = "alpha", .address = "192.168.1.10"});
  machine.input.available = false;
  mesh.startAll();
  mesh.loop.advance(12);
  // Over 12 s the missing capture is logged once and the user is prompted once, even though the
  // engine keeps retrying.
  EXPECT_EQ(test::count(machine, "Input capture NOT available."), 1u);
  EXPECT_TRUE(test::logged(machine, "Input capture: input capture unavailable."));
  EXPECT_FALSE(mesh.engine(kA).view().capture.accessibilityGranted());
  EXPECT_EQ(machine.input.prompts, 1);  // asked once per launch
  // Once capture is available, the next retry within 5 s installs the filter and logs the
  // recovery.
  machine.input.available = true;
  mesh.loop.advance(5);
  EXPECT_TRUE(
      test::logged(machine, "Input filter installed successfully (recovered after retry)."));
  EXPECT_TRUE(mesh.engine(kA).view().capture.accessibilityGranted());
  EXPECT_TRUE(machine.input.installed());
  // Stopping the engine uninstalls the filter.
  mesh.engine(kA).stop();
  EXPECT_FALSE(machine.input.installed());
}

TEST(InputCapture, TheRecallHotkeyGoesToTheFilterAndWhatKeepsItFromWorkingIsPublished) {
  sim::Mesh mesh;
  auto& machine = mesh.add({.id = kA, .host = "alpha", .address = "192.168.1.10"});
  machine.input.available = false;
  machine.input.unavailableReason = "XInput2 is missing";
  mesh.startAll();
  auto& capture = mesh.engine(kA).view().capture;
  EXPECT_EQ(capture.inputCaptureReason(), "XInput2 is missing");
  // With no filter installed there is nothing to hand the hotkey to.
  EXPECT_EQ(machine.input.recallHotkey, std::nullopt) << "nothing to hand it to yet";

  // problemText is the filter's own report; set before the install, it becomes the capture
  // warning.
  machine.input.problemText = "The recall hotkey is taken by another program.";
  machine.input.available = true;
  mesh.loop.advance(5);
  ASSERT_TRUE(machine.input.installed());
  EXPECT_EQ(capture.inputCaptureReason(), "");
  // A default RecallHotkey gives the key code and modifiers the filter receives on install.
  const RecallHotkey initial;
  EXPECT_EQ(machine.input.recallHotkey, (std::pair{initial.keyCode, initial.modifiers}));
  EXPECT_EQ(capture.inputCaptureWarning(), "The recall hotkey is taken by another program.");

  // Another combination, which nobody holds.
  machine.input.problemText.clear();
  // The new hotkey reaches the installed filter at once, and because problemText was cleared first
  // the warning becomes empty.
  mesh.engine(kA).setRecallHotkey(RecallHotkey{0x0E, 0x120000});
  EXPECT_EQ(machine.input.recallHotkey, (std::pair<std::uint16_t, std::uint64_t>{0x0E, 0x120000}));
  EXPECT_EQ(capture.inputCaptureWarning(), "");
}

}  // namespace
}  // namespace lumivane

namespace lumivane {
namespace {

TEST_F(InputSharing, WithoutTheCanvasTheEdgeMapRoutesAndTheOffsetShiftsTheCrossingPoint) {
  // With the canvas marked unconfigured, topologyActive is false and alpha routes by its edge map
  // alone.
  peerOf(e(kA)).layout().published.topologyConfigured.set(false);
  ASSERT_FALSE(e(kA).topologyActive());
  // Bravo's offset of (40, 100) shifts where the crossing is reported.
  peerOf(e(kA)).layout().published.peerOffsets.set({{kB, {40, 100}}});
  input(kA).moveTo({1915, 300});
  // In this mode x is normalised too: 1915 / 1920 = 0.99739....
  EXPECT_TRUE(logged(m(kA),
                     "SENDER (legacy): edge=Right pt=(1915,300) span=(1920,1080) "
                     "norm=(0.9973958333333334,0.2777777777777778)"));
  // Only the offset's y part counts along a side edge.
  EXPECT_EQ(sent(kA, kB, "TAKE_CONTROL "),
            std::vector<std::string>{
                "TAKE_CONTROL Right 1915.0 200.0 0.9973958333333334 0.2777777777777778 " + kB});
  run();
  EXPECT_TRUE(controlled(kB));
  // Bravo enters at y 300, from the fraction 0.2777... × 1080, not at the shifted 200.
  EXPECT_EQ(cursor(kB).position, (Point{10, 300}));
}

TEST_F(InputSharing, ScrollingIsSummedOverTwentyMilliseconds) {
  crossIntoBravo();
  // Three scrolls: (0, -3), then 10 ms later (1, -2), then 15 ms after that (0, -1).
  input(kA).scroll(0, -3);
  run(0.01);
  input(kA).scroll(1, -2);
  run(0.015);
  input(kA).scroll(0, -1);
  run();
  // The first scroll goes out alone and the next two are summed to (1, -3); bravo posts the same
  // two scrolls.
  EXPECT_EQ(sent(kA, kB, "SCROLL "),
            (std::vector<std::string>{"SCROLL 22 0 -3", "SCROLL 22 1 -3"}));
  std::vector<std::pair<std::int32_t, std::int32_t>> scrolled;
  for (const auto& p : posted(kB))
    if (p.kind == Kind::scroll) scrolled.emplace_back(p.horizontal, p.vertical);
  EXPECT_EQ(scrolled, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, -3}, {1, -3}}));
}

}  // namespace
}  // namespace lumivane

// Messages a controlled or controlling copy must not act on. Bravo is the copy under test; the
// others are scripted: sierra and tango are trusted, uniform is not.
namespace lumivane {
namespace {

// Scripted peers; bravo trusts sierra and tango but not uniform.
const std::string kS = "S-copy";
const std::string kT = "T-copy";
const std::string kU = "U-copy";

// Bravo's state before the stray message: idle, controlled by sierra, or controlling sierra.
enum class Before { noSession, controlledBySierra, controllingSierra };

struct Stray {
  // from names the scripted sender, and lines are log lines bravo must write for the case.
  const char* name;
  Before before;
  std::string from;
  std::string message;
  std::vector<std::string> lines;
  // What bravo answers the sender; it sends nothing else.
  std::vector<std::string> replies = {};
  // Makes gtest print only the case name for a failing parameter.
  friend void PrintTo(const Stray& c, std::ostream* os) { *os << c.name; }
};

// Bravo is the only real engine; scripted peers send the stray messages and the setup state.
class StrayMessage : public ::testing::TestWithParam<Stray> {
 public:
  sim::Mesh mesh;
  sim::SimMachine* bravo = nullptr;

  void SetUp() override {
    bravo = &mesh.add({.id = kB, .host = "bravo", .address = "192.168.1.20"});
    mesh.addScriptedPeer(kS, "sierra", "192.168.1.30");
    mesh.addScriptedPeer(kT, "tango", "192.168.1.40");
    mesh.addScriptedPeer(kU, "uniform", "192.168.1.50");
    mesh.trust(kB, kS);
    mesh.trust(kB, kT);
    mesh.build();
    // Sierra lies behind bravo's right edge, which lets bravo cross into it in the
    // controllingSierra setup.
    engine().setEdgePeerMap({{SelectedEdge::right, kS}});
    mesh.startAll();
    for (const auto& id : {kS, kT, kU})
      mesh.connectScripted(id, kB);
    ASSERT_TRUE(engine().isPeerConfirmed(kS));
    ASSERT_FALSE(engine().isPeerConfirmed(kU));
    switch (GetParam().before) {
      case Before::noSession:
        break;
      case Before::controlledBySierra:
        // Sierra asks directly and bravo becomes controlled by it.
        mesh.scriptedPeer(kS).send("TAKE_CONTROL Right 1919.0 300.0 1.0 0.2777 " + kB);
        mesh.loop.advance(0.1);
        ASSERT_EQ(peerOf(engine()).handoff().controlledByPeerId, kS);
        break;
      case Before::controllingSierra:
        // Bravo's cursor hits its right edge and asks sierra, and the script's TAKE_CONTROL_ACK
        // completes the session.
        bravo->input.moveTo({1915, 300});
        mesh.loop.advance(0.1);
        mesh.scriptedPeer(kS).send("TAKE_CONTROL_ACK");
        mesh.loop.advance(0.1);
        ASSERT_EQ(peerOf(engine()).handoff().controllingPeerId, kS);
        ASSERT_TRUE(engine().view().handoff.isControllingRemote());
        break;
    }
  }
  ShareManager& engine() { return *bravo->engine; }

  // Everything a stray message could disturb.
  struct Observed {
    // posted is only a count, so any new injection on bravo shows up as a difference.
    std::size_t posted;
    Point cursor;
    bool hidden;
    Point virtualCursor;
    bool controlling, controlled;
    std::optional<std::string> controllingPeer, controlledBy, pendingControl, pendingRedirect;
    friend bool operator==(const Observed&, const Observed&) = default;
  };
  // Takes a snapshot from the engine's view, its internal handoff state and bravo's cursor, for an
  // all-fields comparison.
  Observed observe() {
    const auto& h = peerOf(engine()).handoff();
    return {bravo->injection.posted.size(),
            bravo->cursor.position,
            bravo->cursor.hidden,
            peerOf(engine()).injection().virtualMousePosition,
            engine().view().handoff.isControllingRemote(),
            engine().view().handoff.isBeingControlledRemotely(),
            h.controllingPeerId,
            h.controlledByPeerId,
            h.pendingControlPeerId,
            h.pendingRedirectPeerId};
  }
};

// The stray message may log and reply, but nothing in the snapshot may change.
TEST_P(StrayMessage, ChangesNothingButItsLogAndReply) {
  const auto& c = GetParam();
  const Observed before = observe();
  const std::size_t sentBefore = mesh.sent.size();
  mesh.scriptedPeer(c.from).send(c.message);
  // 0.1 s for the message to arrive and be handled.
  mesh.loop.advance(0.1);

  for (const auto& line : c.lines)
    EXPECT_TRUE(logged(*bravo, line)) << line;
  EXPECT_TRUE(observe() == before) << "bravo's session, cursor or posted input changed";
  std::vector<std::string> answered;
  for (std::size_t i = sentBefore; i < mesh.sent.size(); ++i) {
    const auto& f = mesh.sent[i];
    // PING and PONG follow their own schedule during the wait and are skipped; replies to the
    // sender are kept bare and anything to another peer is prefixed with its id, so it fails the
    // comparison.
    if (f.from != kB || f.text == "PING" || f.text == "PONG") continue;
    answered.push_back(f.to == c.from ? f.text : f.to + ": " + f.text);
  }
  EXPECT_EQ(answered, c.replies);
}

// Builds bravo's drop line; "nil" means no controlling peer, and then the session part reads
// false.
std::string dropped(const std::string& kind, const std::string& from, const std::string& by) {
  return "RECEIVER " + kind + ": DROPPED from " + from +
         " \u2014 not the controlling peer or no session (#141). controlledBy=" + by +
         " session=" + (by == "nil" ? "false" : "true");
}

// A TAKE_CONTROL addressed to bravo, as if sent across a right edge.
const std::string kTakeControl = "TAKE_CONTROL Right 1919.0 540.0 1.0 0.5 " + kB;

// Only the round-trip case expects a reply, a bare RELEASE_CONTROL. keyFromThePeerWeControl logs
// controlledBy=nil and session=false because bravo controls sierra rather than being controlled.
// The FORWARD cases change no state within the 0.1 s observed.
INSTANTIATE_TEST_SUITE_P(
    RefusedOrIgnored, StrayMessage,
    ::testing::Values(
        Stray{"takeControlFromAnUnconfirmedPeer",
              Before::noSession,
              kU,
              kTakeControl,
              {"TAKE_CONTROL from " + kU +
               " refused \u2014 peer not yet confirmed (#146). Awaiting user trust."}},
        Stray{"takeControlFromThePeerWeControl",
              Before::controllingSierra,
              kS,
              kTakeControl,
              {"TAKE_CONTROL received while controlling " + kS +
               " \u2014 rejecting (round-trip). Sending RELEASE_CONTROL back to sierra."},
              {"RELEASE_CONTROL"}},
        Stray{"mouseDeltaFromAnotherPeer",
              Before::controlledBySierra,
              kT,
              "MOUSE_DELTA 5 40 30",
              {dropped("MOUSE_DELTA", "tango", "sierra")}},
        Stray{"mouseButtonFromAnotherPeer",
              Before::controlledBySierra,
              kT,
              "MOUSE_BUTTON 1 0 0 1",
              {dropped("MOUSE_BUTTON", "tango", "sierra")}},
        Stray{"otherButtonFromAnotherPeer",
              Before::controlledBySierra,
              kT,
              "OTHER_MOUSE_BUTTON 25 2 1",
              {dropped("OTHER_MOUSE_BUTTON", "tango", "sierra")}},
        Stray{"keyFromAnotherPeer",
              Before::controlledBySierra,
              kT,
              "KEY 10 4 0",
              {dropped("KEY", "tango", "sierra")}},
        Stray{"flagsFromAnotherPeer",
              Before::controlledBySierra,
              kT,
              "FLAGS 12 262144",
              {dropped("FLAGS", "tango", "sierra")}},
        Stray{"scrollFromAnotherPeer",
              Before::controlledBySierra,
              kT,
              "SCROLL 22 0 -3",
              {dropped("SCROLL", "tango", "sierra")}},
        Stray{"keyWithoutASession",
              Before::noSession,
              kS,
              "KEY 10 4 0",
              {dropped("KEY", "sierra", "nil")}},
        Stray{"keyFromThePeerWeControl",
              Before::controllingSierra,
              kS,
              "KEY 10 4 0",
              {dropped("KEY", "sierra", "nil")}},
        Stray{"cursorCenterWhileControlledByAnother",
              Before::controlledBySierra,
              kT,
              "CURSOR_CENTER",
              {"Ignoring CURSOR_CENTER from tango \u2014 not our session peer."}},
        Stray{"cursorCenterWhileControlling",
              Before::controllingSierra,
              kT,
              "CURSOR_CENTER",
              {"Ignoring CURSOR_CENTER from tango \u2014 not our session peer."}},
        Stray{"forwardToAPeerWithoutConnection",
              Before::controllingSierra,
              kS,
              "FORWARD Z-copy Right 0.0 0.5",
              {"FORWARD to Z-copy but no connection \u2014 cannot redirect; attempting immediate "
               "reconnect (#120). Cursor returns home via RELEASE_CONTROL.",
               "FORWARD reconnect: no known endpoint for Z-copy \u2014 relying on DNS-SD "
               "rediscovery."}},
        Stray{"forwardFromAPeerWeDoNotControl",
              Before::controllingSierra,
              kT,
              "FORWARD " + kT + " Right 0.0 0.5",
              {"FORWARD from tango but not controlling them \u2014 ignoring."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane
