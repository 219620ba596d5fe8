#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/BuildInfo.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/SimEnvironment.hpp"

namespace lumivane {
namespace {

namespace K = SettingsKeys;
using Lines = std::vector<std::string>;

class Lifecycle : public ::testing::Test {
 protected:
  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};

  // Builds the engine on a store in which the first-run security choice is already made,
  // so that start() does not wait for the launch to settle.
  ShareManager& build(std::vector<std::string> args = {}, bool choiceResolved = true) {
    machine.system.args = std::move(args);
    if (choiceResolved) machine.settings.set(K::securityChoiceResolved, true);
    return machine.build();
  }
  Lines messages() const { return machine.console.messages(); }
  bool logged(const std::string& m) const { return machine.console.hasMessage(m); }
  std::size_t count(const std::string& m) const {
    auto all = messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), m));
  }
  // How often start() got as far as its banner, which stands alone on standard output.
  std::size_t banners() const {
    auto lines = machine.console.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), banner()));
  }
  std::string banner() const {
    return std::string("Lumivane v") + BuildInfo::version() + " (build " + BuildInfo::buildStamp() +
           " " + BuildInfo::sourceRevision() +
           ") [Linux 6.1.0-sim] [ID: " + machine.engine->deviceId + "]";
  }
};

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  Lines messages;  // everything construction logs, in order
  SelectedEdge edge = SelectedEdge::right;
  RecallHotkey hotkey = RecallHotkey::defaultHotkey();
  bool debug = false;
  bool login = false;
  friend void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }
};

class CommandLine : public Lifecycle, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, ConstructionAppliesTheOptions) {
  const auto& c = GetParam();
  auto& engine = build(c.args);
  // The displays are measured after the command line, on one 1920x1080 display here.
  Lines expected = c.messages;
  expected.push_back("Screen Bounds (Points): X[0.0 to 1920.0], Y[0.0 to 1080.0]");
  expected.push_back("Local screens (1): 0,0,1920,1080");
  EXPECT_EQ(messages(), expected);
  EXPECT_EQ(engine.selectedEdge.get(), c.edge);
  EXPECT_EQ(engine.recallHotkey.get(), c.hotkey);
  EXPECT_EQ(engine.isDebugMode.get(), c.debug);
  EXPECT_EQ(machine.launchContext.loginFlag, c.login);
  // A setting is written only when the command line changed it.
  EXPECT_EQ(machine.settings.contains(K::selectedEdge), c.edge != SelectedEdge::right);
  if (c.edge != SelectedEdge::right) {
    EXPECT_EQ(machine.settings.text(K::selectedEdge), std::string(rawValue(c.edge)));
  }
  EXPECT_EQ(machine.settings.contains(K::recallHotkey), c.hotkey != RecallHotkey::defaultHotkey());
}

const RecallHotkey kShiftCmdA{0, ModifierFlag::shift | ModifierFlag::command};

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
                        {"Recall hotkey set to Shift+Cmd+A from CLI."},
                        SelectedEdge::right,
                        kShiftCmdA},
        CommandLineCase{"recallKeyUnparsable",
                        {"--recall-key", "k+bogus"},
                        {"Could not parse recall hotkey 'k+bogus'. Using Ctrl+Opt+K."}},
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
             "Recall hotkey set to Shift+Cmd+A from CLI.", "Auto-start ENABLED from CLI."},
            SelectedEdge::left,
            kShiftCmdA,
            true,
            true}),
    [](const auto& info) { return std::string(info.param.name); });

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
  machine.settings.set(K::sharingActive, c.sharingWasActive);
  auto& engine = build(c.args);
  machine.launchContext.recordLaunch(c.autostartVia);
  loop.advance(5);
  EXPECT_FALSE(logged(c.contextLine)) << "nothing may happen before the launch is marked";

  machine.finishLaunching();
  loop.advance(0.49);
  EXPECT_FALSE(logged(c.contextLine));
  loop.advance(0.01);
  EXPECT_TRUE(logged(c.contextLine)) << ::testing::PrintToString(messages());
  EXPECT_EQ(logged("Restoring sharing: active at last exit and this is a login launch (#198)."),
            c.starts);
  EXPECT_EQ(engine.isRunning.get(), c.starts);
  EXPECT_EQ(banners(), c.starts ? 1u : 0u);
}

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
  auto& engine = build({"--start"});
  EXPECT_FALSE(engine.isRunning.get()) << "start() must not run inside construction";
  loop.runPending();
  EXPECT_TRUE(engine.isRunning.get());
  EXPECT_EQ(engine.connectionStatus.get(), "Active");
  EXPECT_EQ(machine.settings.boolValue(K::sharingActive, false), true);

  machine.finishLaunching();
  loop.advance(1);
  for (const auto& m : messages())
    EXPECT_EQ(m.rfind("Launch context:", 0), std::string::npos);
}

TEST_F(Lifecycle, FirstRunStartWaitsForTheLaunchToSettle) {
  auto& engine = build({"--start"}, /*choiceResolved=*/false);
  loop.runPending();
  EXPECT_TRUE(logged("First-run security (#140): deferring start() until launch settles (#227)."));
  EXPECT_FALSE(engine.isRunning.get());

  machine.finishLaunching();
  loop.advance(0.49);
  EXPECT_FALSE(engine.isRunning.get());
  loop.advance(0.01);
  EXPECT_TRUE(engine.isRunning.get());
  EXPECT_EQ(banners(), 1u);

  // With a passphrase in force nothing is deferred, settled or not.
  sim::SimEventLoop otherLoop;
  sim::SimMachine other{otherLoop};
  other.settings.set(K::pskEnabled, true);
  other.system.args = {"--start"};
  auto& protectedEngine = other.build();
  protectedEngine.pskPassphrase.set("correct horse");
  otherLoop.runPending();
  EXPECT_TRUE(protectedEngine.isRunning.get());
}

TEST_F(Lifecycle, DebugStartOpensTheLogFileBeforeTheBanner) {
  auto& engine = build({"--debug", "--start"});
  EXPECT_TRUE(logged("Debug mode ENABLED from CLI."));
  EXPECT_TRUE(logged("Auto-start ENABLED from CLI."));
  loop.runPending();

  ASSERT_TRUE(engine.currentLogPath.get());
  ASSERT_TRUE(engine.debugLogger);
  const auto file = machine.logFiles.lines(*engine.currentLogPath.get());
  ASSERT_FALSE(file.empty()) << "no log file at " << *engine.currentLogPath.get();
  EXPECT_EQ(file.front().substr(24), "[LOCAL:sim-host] " + banner());

  // The banner also stands alone on standard output, right before its logged copy.
  auto lines = machine.console.lines();
  auto bare = std::find(lines.begin(), lines.end(), banner());
  ASSERT_NE(bare, lines.end());
  ASSERT_NE(std::next(bare), lines.end());
  EXPECT_EQ(std::next(bare)->substr(24), "[LOCAL:sim-host] " + banner());

  EXPECT_TRUE(std::regex_match(BuildInfo::buildStamp(), std::regex("20[0-9]{10}")));
  EXPECT_TRUE(std::regex_match(BuildInfo::sourceRevision(), std::regex("[0-9a-f]{7}")));

  engine.stop();
  EXPECT_FALSE(engine.currentLogPath.get());
  EXPECT_FALSE(engine.debugLogger);
}

TEST_F(Lifecycle, StopEmptiesTheTablesAndKeepsSettingsAndPins) {
  auto& engine = build();
  engine.start();
  ASSERT_TRUE(engine.isRunning.get());

  int sweeps = 0;
  engine.net.livenessTimer = loop.every(5, [&] { ++sweeps; });
  engine.clipboard.clipboardTimer = loop.every(0.5, [&] { ++sweeps; });
  engine.session.pendingControlTimer = loop.after(0.5, [&] { ++sweeps; });
  engine.net.connections["PEER-A"] = nullptr;
  engine.net.buffers["PEER-A"].receive("partial");
  engine.net.connHealth.emplace("PEER-A", ConnectionLiveness::Health(loop.now()));
  engine.trust.capturedFingerprints["PEER-A"] = "ab";
  engine.trust.authenticatedPeers.insert("PEER-A");
  engine.trust.pendingChallenges["PEER-A"] = {};
  engine.net.pendingConnections.insert("PEER-B");
  engine.net.knownEndpoints["PEER-B"] = Endpoint::service("PEER-B", "_lumivane-v1._tcp");
  engine.net.activeDials["PEER-B"] = nullptr;
  engine.net.advertisedPeerIds.insert("PEER-B");
  engine.peersNeedingRebuild.set({{"PEER-C", "old-mac"}});
  engine.activeConnectionCount.set(1);
  engine.connectedPeerIds.set({"PEER-A"});
  engine.isPeerReady.set(true);
  engine.peers.set({"PEER-A", "PEER-B"});
  engine.isControllingRemote.set(true);
  engine.session.controllingPeerId = "PEER-A";
  engine.session.pendingControlPeerId = "PEER-A";
  engine.session.pendingRedirectPeerId = "PEER-B";
  engine.session.inboundModifierFlags = ModifierFlag::shift;
  engine.peerHostnames["PEER-A"] = "alpha";
  engine.trust.peerFingerprints["PEER-A"] = "ab";

  engine.stop();
  loop.advance(10);

  EXPECT_FALSE(engine.isRunning.get());
  EXPECT_EQ(engine.connectionStatus.get(), "Disconnected");
  EXPECT_EQ(engine.activeConnectionCount.get(), 0);
  EXPECT_TRUE(engine.connectedPeerIds.get().empty());
  EXPECT_FALSE(engine.isPeerReady.get());
  EXPECT_TRUE(engine.peers.get().empty());
  EXPECT_TRUE(engine.peersNeedingRebuild.get().empty());
  EXPECT_TRUE(engine.net.connections.empty());
  EXPECT_TRUE(engine.net.buffers.empty());
  EXPECT_TRUE(engine.net.connHealth.empty());
  EXPECT_TRUE(engine.trust.capturedFingerprints.empty());
  EXPECT_TRUE(engine.trust.authenticatedPeers.empty());
  EXPECT_TRUE(engine.trust.pendingChallenges.empty());
  EXPECT_TRUE(engine.net.pendingConnections.empty());
  EXPECT_TRUE(engine.net.knownEndpoints.empty());
  EXPECT_TRUE(engine.net.activeDials.empty());
  EXPECT_TRUE(engine.net.advertisedPeerIds.empty());
  EXPECT_FALSE(engine.isControllingRemote.get());
  EXPECT_FALSE(engine.isBeingControlledRemotely.get());
  EXPECT_FALSE(engine.session.controllingPeerId);
  EXPECT_FALSE(engine.session.pendingControlPeerId);
  EXPECT_FALSE(engine.session.pendingRedirectPeerId);
  EXPECT_EQ(engine.session.inboundModifierFlags, 0u);
  EXPECT_EQ(sweeps, 0) << "a timer survived stop()";
  EXPECT_FALSE(engine.currentLogPath.get());

  // What stop() keeps: the wish to share (a login launch resumes), pins and host names.
  EXPECT_TRUE(engine.sharingActive);
  EXPECT_EQ(machine.settings.boolValue(K::sharingActive, false), true);
  EXPECT_EQ(engine.peerHostnames.at("PEER-A"), "alpha");
  EXPECT_EQ(engine.trust.peerFingerprints.at("PEER-A"), "ab");

  engine.start();
  EXPECT_TRUE(engine.isRunning.get());
  EXPECT_EQ(engine.connectionStatus.get(), "Active");
}

struct Session {
  bool controlled;
  bool controlling;
  bool peerConnected;
};

TEST_F(Lifecycle, ReconnectRestartsAtOnceWithoutASessionToRelease) {
  for (Session s :
       {Session{false, false, true}, Session{true, false, false}, Session{false, true, false}}) {
    sim::SimEventLoop l;
    sim::SimMachine m{l};
    m.settings.set(K::securityChoiceResolved, true);
    auto& engine = m.build();
    engine.start();
    if (s.peerConnected) engine.net.connections["PEER"] = nullptr;
    engine.isBeingControlledRemotely.set(s.controlled);
    engine.isControllingRemote.set(s.controlling);
    engine.session.controlledByPeerId = engine.session.controllingPeerId = "PEER";
    m.console.clear();

    engine.reconnect();
    auto msgs = m.console.messages();
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], "PSK settings changed — reconnecting.");
    EXPECT_EQ(msgs[1], "Stopping services...");
    EXPECT_EQ(msgs[2].rfind(std::string("Lumivane v") + BuildInfo::version() + " (build ", 0), 0u);
    EXPECT_TRUE(engine.isRunning.get());
  }
}

TEST_F(Lifecycle, ReconnectDuringASessionRestartsAfterTheRelease) {
  for (bool controlling : {false, true}) {
    sim::SimEventLoop l;
    sim::SimMachine m{l};
    m.settings.set(K::securityChoiceResolved, true);
    auto& engine = m.build();
    engine.start();
    engine.net.connections["PEER"] = nullptr;
    (controlling ? engine.isControllingRemote : engine.isBeingControlledRemotely).set(true);
    (controlling ? engine.session.controllingPeerId : engine.session.controlledByPeerId) = "PEER";
    m.console.clear();

    engine.reconnect();
    EXPECT_EQ(m.console.messages(), Lines{"PSK settings changed — reconnecting."});
    l.advance(0.149);
    EXPECT_FALSE(m.console.hasMessage("Stopping services..."));
    l.advance(0.002);
    EXPECT_TRUE(m.console.hasMessage("Stopping services..."));
    EXPECT_TRUE(engine.isRunning.get());
    EXPECT_TRUE(engine.net.connections.empty());
  }
}

TEST_F(Lifecycle, ReconnectDoesNotRestartWhatWasStoppedMeanwhile) {
  auto& engine = build();
  engine.start();
  engine.net.connections["PEER"] = nullptr;
  engine.isBeingControlledRemotely.set(true);
  engine.session.controlledByPeerId = "PEER";

  engine.reconnect();
  engine.stop();
  machine.console.clear();
  loop.advance(1);
  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(engine.isRunning.get());
}

TEST_F(Lifecycle, ActivationAndSleepReleaseControlOnlyDuringASession) {
  auto& engine = build();
  const std::string active = "App became active during session — releasing control.";
  const std::string sleep = "System going to sleep — releasing control.";
  machine.systemEvents.activateApplication();
  machine.systemEvents.goToSleep();
  EXPECT_FALSE(logged(active));
  EXPECT_FALSE(logged(sleep));

  engine.isSessionActive.set(true);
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
  machine.engine.reset();
  machine.finishLaunching();
  loop.advance(5);
  SUCCEED();
}

}  // namespace
}  // namespace lumivane
