/*
 * Exercises the engine's launch and shutdown paths on a simulated machine. It covers how
 * command-line options are applied during construction, how a start requested by --start or by the
 * half-second launch gate is scheduled, and what stop(), reconnect() and system notifications do
 * to the engine's state. Each test builds the engine through the Lifecycle fixture, which owns a
 * simulated event loop and machine. Tests drive time with the loop's advance and runPending, then
 * inspect the console, the settings store and the engine's published view. Several tests reach
 * internal tables through testPeer to seed state that only a live connection would otherwise
 * create.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/BuildInfo.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

namespace K = SettingsKeys;
using Lines = std::vector<std::string>;

// Fixture shared by the tests here; machine is constructed from loop, and members are initialized
// in declaration order, so loop must stay declared first.
class Lifecycle : public ::testing::Test {
 protected:
  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};

  // Builds the engine on a store in which the first-run security choice is already made,
  // so that start() does not wait for the launch to settle.
  ShareManager& build(std::vector<std::string> args = {}, bool choiceResolved = true) {
    // Arguments must be in place before machine.build(), because construction reads the command
    // line.
    machine.system.args = std::move(args);
    if (choiceResolved) machine.settings.set(K::securityChoiceResolved, true);
    return machine.build();
  }
  Lines messages() const { return machine.console.messages(); }
  bool logged(const std::string& m) const { return machine.console.hasMessage(m); }
  // Counts exact matches of a whole message, so a line logged twice gives 2.
  std::size_t count(const std::string& m) const {
    auto all = messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), m));
  }
  // How often start() got as far as its banner, which stands alone on standard output.
  std::size_t banners() const {
    // Counts whole console lines equal to the bare banner, so logged copies, which carry a prefix,
    // are not counted.
    auto lines = machine.console.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), banner()));
  }
  // Dereferences machine.engine for the device id, so it may only be called after build() has
  // created the engine.
  std::string banner() const {
    return std::string("Lumivane v") + BuildInfo::version() + " (build " + BuildInfo::buildStamp() +
           " " + BuildInfo::sourceRevision() +
           ") [Linux 6.1.0-sim] [ID: " + machine.engine->deviceId() + "]";
  }
};

// One row of the command-line table: name labels the generated test, messages lists what
// construction logs before the screen lines, and the remaining fields hold the expected outcome,
// defaulting to an untouched engine (right edge, default hotkey, no debug, no login).
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  Lines messages;  // everything construction logs, in order
  SelectedEdge edge = SelectedEdge::right;
  RecallHotkey hotkey = RecallHotkey::defaultHotkey();
  bool debug = false;
  bool login = false;
  // Prints only the name, so a failing row is shown by its label rather than as a byte dump of the
  // struct.
  friend void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }
};

class CommandLine : public Lifecycle, public ::testing::WithParamInterface<CommandLineCase> {};

// Construction alone must apply the options; no start and no loop step runs in this test.
TEST_P(CommandLine, ConstructionAppliesTheOptions) {
  const auto& c = GetParam();
  auto& engine = build(c.args);
  // The displays are measured after the command line, on one 1920x1080 display here.
  Lines expected = c.messages;
  expected.push_back("Screen Bounds (Points): X[0.0 to 1920.0], Y[0.0 to 1080.0]");
  expected.push_back("Local screens (1): 0,0,1920,1080");
  // Compares the whole ordered list, so an extra, missing or reordered message fails the row.
  EXPECT_EQ(messages(), expected);
  EXPECT_EQ(engine.view().layout.selectedEdge.get(), c.edge);
  EXPECT_EQ(engine.view().reclaim.recallHotkey.get(), c.hotkey);
  EXPECT_EQ(engine.view().lifecycle.isDebugMode.get(), c.debug);
  EXPECT_EQ(machine.launchContext.loginFlag, c.login);
  // A setting is written only when the command line changed it.
  EXPECT_EQ(machine.settings.contains(K::selectedEdge), c.edge != SelectedEdge::right);
  if (c.edge != SelectedEdge::right) {
    EXPECT_EQ(machine.settings.text(K::selectedEdge), std::string(rawValue(c.edge)));
  }
  // A default hotkey, including the fallback after an unparsable key, leaves the recallHotkey
  // setting absent.
  EXPECT_EQ(machine.settings.contains(K::recallHotkey), c.hotkey != RecallHotkey::defaultHotkey());
}

// Key code 0 with Shift and Command; the command line spells it cmd+shift+a and the log names it
// Shift+Super+A.
const RecallHotkey kShiftCmdA{0, ModifierFlag::shift | ModifierFlag::command};

// Each row checks one parser rule. Option names match case-sensitively while edge values do not,
// and the first --edge wins. An option with no value, or with a value naming no edge, is ignored.
// A --debug that follows --edge is still applied as an option, unknown options are ignored, and
// messages follow a fixed order whatever the argument order.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        CommandLineCase{"none", {}, {}},
        CommandLineCase{"edgeAnyCase",
                        {"--edge", "TOP"},
                        {"Setting startup edge to Top from CLI."},
                        SelectedEdge::top},
        CommandLineCase{"edgeFirstOccurrenceWins",
                        {"--edge", "bOtToM", "--edge", "left"},
                        {"Setting startup edge to Bottom from CLI."},
                        SelectedEdge::bottom},
        CommandLineCase{"edgeWithoutValue", {"--edge"}, {}},
        CommandLineCase{"edgeNamingNoEdge", {"--edge", "sideways"}, {}},
        CommandLineCase{"optionNamesAreCaseSensitive", {"--EDGE", "top", "--Debug", "--START"}, {}},
        CommandLineCase{"valuesAreNotConsumed",
                        {"--edge", "--debug"},
                        {"Debug mode ENABLED from CLI."},
                        SelectedEdge::right,
                        RecallHotkey::defaultHotkey(),
                        true},
        CommandLineCase{"recallKey",
                        {"--recall-key", "cmd+shift+a"},
                        {"Recall hotkey set to Shift+Super+A from CLI."},
                        SelectedEdge::right,
                        kShiftCmdA},
        CommandLineCase{"recallKeyUnparsable",
                        {"--recall-key", "k+bogus"},
                        {"Could not parse recall hotkey 'k+bogus'. Using Ctrl+Alt+K."}},
        CommandLineCase{"recallKeyWithoutValue", {"--recall-key"}, {}},
        CommandLineCase{"login",
                        {"--login"},
                        {"Launch marked as a login launch from CLI (--login)."},
                        SelectedEdge::right,
                        RecallHotkey::defaultHotkey(),
                        false,
                        true},
        CommandLineCase{
            "fixedOrderWhateverTheOrderGiven",
            {"--start", "--recall-key", "cmd+shift+a", "--login", "--reset-pins", "--debug",
             "--unknown", "--edge", "left"},
            {"Setting startup edge to Left from CLI.", "Debug mode ENABLED from CLI.",
             "PIN: reset \u2014 cleared 0 stored peer fingerprint(s). Peers will be re-trusted "
             "on next connect.",
             "Launch marked as a login launch from CLI (--login).",
             "Recall hotkey set to Shift+Super+A from CLI.", "Auto-start ENABLED from CLI."},
            SelectedEdge::left,
            kShiftCmdA,
            true,
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// One launch scenario: autostartVia is the session autostart source the launch reports,
// sharingWasActive seeds the stored sharing flag, contextLine is the decision line the gate must
// log, and starts says whether sharing resumes.
struct AutoStartCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> autostartVia;  // what the launch showed; absent: nothing
  bool sharingWasActive;
  std::string contextLine;
  bool starts;
  friend void PrintTo(const AutoStartCase& c, std::ostream* os) { *os << c.name; }
};

class AutoStart : public Lifecycle, public ::testing::WithParamInterface<AutoStartCase> {};

TEST_P(AutoStart, TheGateDecidesHalfASecondAfterTheLaunch) {
  const auto& c = GetParam();
  // Seeded before build() so the stored last-exit flag is present when the engine is created.
  machine.settings.set(K::sharingActive, c.sharingWasActive);
  auto& engine = build(c.args);
  machine.launchContext.recordLaunch(c.autostartVia);
  // Five seconds with the launch unfinished must not trigger the gate, because its timer starts at
  // finishLaunching, not at construction.
  loop.advance(5);
  EXPECT_FALSE(logged(c.contextLine)) << "nothing may happen before the launch is marked";

  machine.finishLaunching();
  // The gate fires exactly 0.5 s after finishLaunching: nothing at 0.49 s, and the context line
  // appears after another 0.01 s.
  loop.advance(0.49);
  EXPECT_FALSE(logged(c.contextLine));
  loop.advance(0.01);
  EXPECT_TRUE(logged(c.contextLine)) << ::testing::PrintToString(messages());
  EXPECT_EQ(logged("Restoring sharing: active at last exit and this is a login launch (#198)."),
            c.starts);
  EXPECT_EQ(engine.view().lifecycle.isRunning.get(), c.starts);
  // A resumed start prints its banner once; a declined one prints none.
  EXPECT_EQ(banners(), c.starts ? 1u : 0u);
}

// In these rows sharing resumes only when it was active at the last exit and the launch counts as
// a login launch, either from --login or from a session autostart source. A manual launch after an
// active run stays idle, and so does a login launch after a stopped run.
INSTANTIATE_TEST_SUITE_P(
    Launches, AutoStart,
    ::testing::Values(
        AutoStartCase{"manualAfterActiveRun",
                      {},
                      std::nullopt,
                      true,
                      "Launch context: no login-item autostart -> manual launch; sharing was "
                      "ACTIVE at last exit (#195/#198).",
                      false},
        AutoStartCase{"loginFlagAfterStoppedRun",
                      {"--login"},
                      std::nullopt,
                      false,
                      "Launch context: --login flag, no login-item autostart -> LOGIN launch; "
                      "sharing was off at last exit (#195/#198).",
                      false},
        AutoStartCase{"loginFlagAfterActiveRun",
                      {"--login"},
                      std::nullopt,
                      true,
                      "Launch context: --login flag, no login-item autostart -> LOGIN launch; "
                      "sharing was ACTIVE at last exit (#195/#198).",
                      true},
        AutoStartCase{"sessionAutostartAfterActiveRun",
                      {},
                      "systemd unit app-lumivane@autostart.service",
                      true,
                      "Launch context: login-item autostart via systemd unit "
                      "app-lumivane@autostart.service -> LOGIN launch; sharing was ACTIVE at "
                      "last exit (#195/#198).",
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, StartFromTheCommandLineRunsRightAfterConstructionWithoutTheGate) {
  // --start queues start() on the loop instead of calling it, so the engine is still idle when
  // build() returns.
  auto& engine = build({"--start"});
  EXPECT_FALSE(engine.view().lifecycle.isRunning.get())
      << "start() must not run inside construction";
  // runPending runs the queued start without advancing simulated time.
  loop.runPending();
  EXPECT_TRUE(engine.view().lifecycle.isRunning.get());
  EXPECT_EQ(engine.view().lifecycle.connectionStatus.get(), "Active");
  // start() stores the wish to share in the settings, which a later login launch reads.
  EXPECT_EQ(machine.settings.boolValue(K::sharingActive, false), true);

  // A started engine bypasses the launch gate: a second after the launch finishes, no message
  // begins with the gate's prefix.
  machine.finishLaunching();
  loop.advance(1);
  // rfind from position 0 can only match at the start, so npos means the message does not begin
  // with the prefix.
  for (const auto& m : messages())
    EXPECT_EQ(m.rfind("Launch context:", 0), std::string::npos);
}

TEST_F(Lifecycle, FirstRunStartWaitsForTheLaunchToSettle) {
  // Without a resolved security choice, the queued start is postponed instead of run.
  auto& engine = build({"--start"}, /*choiceResolved=*/false);
  loop.runPending();
  EXPECT_TRUE(logged("First-run security (#140): deferring start() until launch settles (#227)."));
  EXPECT_FALSE(engine.view().lifecycle.isRunning.get());

  machine.finishLaunching();
  // The postponed start waits the same half second after the launch: no prompt at 0.49 s, one
  // prompt at 0.5 s.
  loop.advance(0.49);
  EXPECT_EQ(machine.desktop.securityPromptsShown, 0u);
  loop.advance(0.01);
  // Settled: the deferred start asks, and sharing starts with the answer.
  EXPECT_EQ(machine.desktop.securityPromptsShown, 1u);
  EXPECT_FALSE(engine.view().lifecycle.isRunning.get());
  // Answering the prompt is what starts sharing, and the banner is printed once at that point.
  machine.desktop.answerSecurityPrompt(SecurityPromptAnswer::Choice::skip);
  EXPECT_TRUE(engine.view().lifecycle.isRunning.get());
  EXPECT_EQ(banners(), 1u);

  // With a passphrase in force nothing is deferred, settled or not.
  sim::SimEventLoop otherLoop;
  sim::SimMachine other{otherLoop};
  // pskEnabled is set without securityChoiceResolved, so only the passphrase keeps this start from
  // being deferred.
  other.settings.set(K::pskEnabled, true);
  other.system.args = {"--start"};
  auto& protectedEngine = other.build();
  // The passphrase is set before runPending, so it is already in force when the queued start runs.
  protectedEngine.setPskPassphrase("correct horse");
  otherLoop.runPending();
  EXPECT_TRUE(protectedEngine.view().lifecycle.isRunning.get());
}

TEST_F(Lifecycle, DebugStartOpensTheLogFileBeforeTheBanner) {
  // Both flags are logged during construction, before the queued start runs.
  auto& engine = build({"--debug", "--start"});
  EXPECT_TRUE(logged("Debug mode ENABLED from CLI."));
  EXPECT_TRUE(logged("Auto-start ENABLED from CLI."));
  loop.runPending();

  // With debug on, start() publishes a log path and creates the debug logger; stop() later clears
  // both.
  ASSERT_TRUE(engine.view().lifecycle.currentLogPath.get());
  ASSERT_TRUE(testPeer(engine).debugLogger());
  const auto file = machine.logFiles.lines(*engine.view().lifecycle.currentLogPath.get());
  ASSERT_FALSE(file.empty()) << "no log file at " << *engine.view().lifecycle.currentLogPath.get();
  // Drops the first 24 characters of the logged line; what follows is the host tag and the banner,
  // so the banner is the file's first entry.
  EXPECT_EQ(file.front().substr(24), "[LOCAL:sim-host] " + banner());

  // The banner also stands alone on standard output, right before its logged copy.
  auto lines = machine.console.lines();
  // Finds the bare banner; the next console line must be its prefixed, logged copy.
  auto bare = std::find(lines.begin(), lines.end(), banner());
  ASSERT_NE(bare, lines.end());
  ASSERT_NE(std::next(bare), lines.end());
  EXPECT_EQ(std::next(bare)->substr(24), "[LOCAL:sim-host] " + banner());

  // The build stamp is twelve digits starting with 20, and the source revision is seven lowercase
  // hex digits.
  EXPECT_TRUE(std::regex_match(BuildInfo::buildStamp(), std::regex("20[0-9]{10}")));
  EXPECT_TRUE(std::regex_match(BuildInfo::sourceRevision(), std::regex("[0-9a-f]{7}")));

  engine.stop();
  EXPECT_FALSE(engine.view().lifecycle.currentLogPath.get());
  EXPECT_FALSE(testPeer(engine).debugLogger());
}

TEST_F(Lifecycle, StopEmptiesTheTablesAndKeepsSettingsAndPins) {
  auto& engine = build();
  engine.start();
  ASSERT_TRUE(engine.view().lifecycle.isRunning.get());

  // Every seeded timer increments sweeps. It must still be 0 after stop() and ten simulated
  // seconds, by which time the 5 s timer would have fired twice and the 0.5 s ones many times.
  int sweeps = 0;
  testPeer(engine).liveness().livenessTimer = loop.every(5, [&] { ++sweeps; });
  testPeer(engine).clipboard().clipboardTimer = loop.every(0.5, [&] { ++sweeps; });
  testPeer(engine).handoff().pendingControlTimer = loop.after(0.5, [&] { ++sweeps; });
  // Seeds each table stop() must empty with state a live session would leave: a connection with a
  // partial buffer and a finished handshake, discovery entries for a second peer, and handoff
  // state naming both.
  testPeer(engine).addConnection("PEER-A", nullptr);
  testPeer(engine).record("PEER-A").buffer.receive("partial");
  testPeer(engine).record("PEER-A").health = ConnectionLiveness::Health(loop.now());
  testPeer(engine).record("PEER-A").capturedFingerprint = "ab";
  testPeer(engine).record("PEER-A").authenticated = true;
  testPeer(engine).record("PEER-A").pendingChallenge = {};
  testPeer(engine).discovery().pendingConnections.insert("PEER-B");
  testPeer(engine).discovery().knownEndpoints["PEER-B"] =
      Endpoint::service("PEER-B", "_lumivane-v1._tcp");
  testPeer(engine).discovery().activeDials["PEER-B"] = nullptr;
  testPeer(engine).discovery().advertisedPeerIds.insert("PEER-B");
  testPeer(engine).trust().published.peersNeedingRebuild.set({{"PEER-C", "old-mac"}});
  testPeer(engine).connections().published.activeConnectionCount.set(1);
  testPeer(engine).connections().published.connectedPeerIds.set({"PEER-A"});
  testPeer(engine).connections().published.isPeerReady.set(true);
  testPeer(engine).discovery().published.peers.set({"PEER-A", "PEER-B"});
  testPeer(engine).handoff().published.isControllingRemote.set(true);
  testPeer(engine).handoff().controllingPeerId = "PEER-A";
  testPeer(engine).handoff().pendingControlPeerId = "PEER-A";
  testPeer(engine).handoff().pendingRedirectPeerId = "PEER-B";
  testPeer(engine).injection().inboundModifierFlags = ModifierFlag::shift;
  testPeer(engine).connections().peerHostnames["PEER-A"] = "alpha";
  testPeer(engine).trust().peerFingerprints["PEER-A"] = "ab";

  engine.stop();
  // Ten seconds is past every seeded timer's period, so any timer stop() left running would show
  // in sweeps.
  loop.advance(10);

  EXPECT_FALSE(engine.view().lifecycle.isRunning.get());
  EXPECT_EQ(engine.view().lifecycle.connectionStatus.get(), "Disconnected");
  EXPECT_EQ(engine.view().connections.activeConnectionCount.get(), 0);
  EXPECT_TRUE(engine.view().connections.connectedPeerIds.get().empty());
  EXPECT_FALSE(engine.view().connections.isPeerReady.get());
  EXPECT_TRUE(engine.view().discovery.peers.get().empty());
  EXPECT_TRUE(engine.view().trust.peersNeedingRebuild.get().empty());
  EXPECT_TRUE((testPeer(engine).connectionCount() == 0));
  EXPECT_TRUE((testPeer(engine).connectionCount() == 0));
  EXPECT_TRUE((testPeer(engine).connectionCount() == 0));
  EXPECT_TRUE((testPeer(engine).connectionCount() == 0));
  EXPECT_TRUE(testPeer(engine).connections().authenticatedPeers().empty());
  EXPECT_TRUE(testPeer(engine).connections().pendingChallenges().empty());
  EXPECT_TRUE(testPeer(engine).discovery().pendingConnections.empty());
  EXPECT_TRUE(testPeer(engine).discovery().knownEndpoints.empty());
  EXPECT_TRUE(testPeer(engine).discovery().activeDials.empty());
  EXPECT_TRUE(testPeer(engine).discovery().advertisedPeerIds.empty());
  EXPECT_FALSE(engine.view().handoff.isControllingRemote.get());
  EXPECT_FALSE(engine.view().handoff.isBeingControlledRemotely.get());
  EXPECT_FALSE(testPeer(engine).handoff().controllingPeerId);
  EXPECT_FALSE(testPeer(engine).handoff().pendingControlPeerId);
  EXPECT_FALSE(testPeer(engine).handoff().pendingRedirectPeerId);
  EXPECT_EQ(testPeer(engine).injection().inboundModifierFlags, 0u);
  EXPECT_EQ(sweeps, 0) << "a timer survived stop()";
  EXPECT_FALSE(engine.view().lifecycle.currentLogPath.get());

  // What stop() keeps: the wish to share (a login launch resumes), pins and host names.
  EXPECT_TRUE(testPeer(engine).lifecycle().sharingActive);
  EXPECT_EQ(machine.settings.boolValue(K::sharingActive, false), true);
  EXPECT_EQ(testPeer(engine).connections().peerHostnames.at("PEER-A"), "alpha");
  EXPECT_EQ(testPeer(engine).trust().peerFingerprints.at("PEER-A"), "ab");

  // The same engine instance starts again after stop().
  engine.start();
  EXPECT_TRUE(engine.view().lifecycle.isRunning.get());
  EXPECT_EQ(engine.view().lifecycle.connectionStatus.get(), "Active");
}

struct Session {
  bool controlled;
  bool controlling;
  bool peerConnected;
};

TEST_F(Lifecycle, ReconnectRestartsAtOnceWithoutASessionToRelease) {
  // Each row lacks either a session flag or a connected peer: a connected peer without a session,
  // or a session flag with no connection behind it. In all three, the restart happens at once.
  for (Session s :
       {Session{false, false, true}, Session{true, false, false}, Session{false, true, false}}) {
    // A fresh loop and machine per row keep one row's engine from affecting the next.
    sim::SimEventLoop l;
    sim::SimMachine m{l};
    m.settings.set(K::securityChoiceResolved, true);
    auto& engine = m.build();
    engine.start();
    if (s.peerConnected) testPeer(engine).addConnection("PEER", nullptr);
    testPeer(engine).handoff().published.isBeingControlledRemotely.set(s.controlled);
    testPeer(engine).handoff().published.isControllingRemote.set(s.controlling);
    testPeer(engine).handoff().controlledByPeerId = testPeer(engine).handoff().controllingPeerId =
        "PEER";
    // Clearing the console leaves only reconnect's own messages to check.
    m.console.clear();

    engine.reconnect();
    auto msgs = m.console.messages();
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], "PSK settings changed — reconnecting.");
    EXPECT_EQ(msgs[1], "Stopping services...");
    // The third message is the new start's banner, matched by prefix because the build details
    // vary.
    EXPECT_EQ(msgs[2].rfind(std::string("Lumivane v") + BuildInfo::version() + " (build ", 0), 0u);
    EXPECT_TRUE(engine.view().lifecycle.isRunning.get());
  }
}

TEST_F(Lifecycle, ReconnectDuringASessionRestartsAfterTheRelease) {
  for (bool controlling : {false, true}) {
    sim::SimEventLoop l;
    sim::SimMachine m{l};
    m.settings.set(K::securityChoiceResolved, true);
    auto& engine = m.build();
    engine.start();
    // Unlike the rows above, a connection is present, so the session counts and the restart waits
    // for the release.
    testPeer(engine).addConnection("PEER", nullptr);
    (controlling ? testPeer(engine).handoff().published.isControllingRemote
                 : testPeer(engine).handoff().published.isBeingControlledRemotely)
        .set(true);
    (controlling ? testPeer(engine).handoff().controllingPeerId
                 : testPeer(engine).handoff().controlledByPeerId) = "PEER";
    m.console.clear();

    engine.reconnect();
    EXPECT_EQ(m.console.messages(), Lines{"PSK settings changed — reconnecting."});
    // The restart runs 0.15 s after reconnect(): not at 0.149 s, and done by 0.151 s.
    l.advance(0.149);
    EXPECT_FALSE(m.console.hasMessage("Stopping services..."));
    l.advance(0.002);
    EXPECT_TRUE(m.console.hasMessage("Stopping services..."));
    EXPECT_TRUE(engine.view().lifecycle.isRunning.get());
    // The restart drops the connection that carried the session.
    EXPECT_TRUE((testPeer(engine).connectionCount() == 0));
  }
}

TEST_F(Lifecycle, ReconnectDoesNotRestartWhatWasStoppedMeanwhile) {
  auto& engine = build();
  engine.start();
  testPeer(engine).addConnection("PEER", nullptr);
  testPeer(engine).handoff().published.isBeingControlledRemotely.set(true);
  testPeer(engine).handoff().controlledByPeerId = "PEER";

  // stop() right after reconnect() cancels the pending restart, so a second later nothing is
  // logged and the engine stays stopped.
  engine.reconnect();
  engine.stop();
  machine.console.clear();
  loop.advance(1);
  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(engine.view().lifecycle.isRunning.get());
}

TEST_F(Lifecycle, ActivationAndSleepReleaseControlOnlyDuringASession) {
  auto& engine = build();
  const std::string active = "App became active during session — releasing control.";
  const std::string sleep = "System going to sleep — releasing control.";
  // Without an active session, both notifications are ignored.
  machine.systemEvents.activateApplication();
  machine.systemEvents.goToSleep();
  EXPECT_FALSE(logged(active));
  EXPECT_FALSE(logged(sleep));

  testPeer(engine).handoff().published.isSessionActive.set(true);
  machine.systemEvents.activateApplication();
  machine.systemEvents.goToSleep();
  EXPECT_TRUE(logged(active));
  EXPECT_TRUE(logged(sleep));

  // Notifications that arrive after the engine is gone find nothing to touch.
  machine.engine.reset();
  machine.systemEvents.activateApplication();
  machine.systemEvents.goToSleep();
}

TEST_F(Lifecycle, ScheduledStartsDoNothingOnceTheEngineIsGone) {
  build({"--start"});
  // Destroying the engine leaves its queued start and the launch timer pending; advancing past
  // them must not reach the destroyed engine.
  machine.engine.reset();
  machine.finishLaunching();
  loop.advance(5);
  // Reaching this point is the check; the test has no other assertion.
  SUCCEED();
}

}  // namespace
}  // namespace lumivane
