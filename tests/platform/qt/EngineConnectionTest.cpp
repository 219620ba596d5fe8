#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/qt/QtEventLoop.hpp"
#include "platform/qt/QtNetwork.hpp"
#include "platform/sim/MemorySettingsStore.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimKeystore.hpp"
#include "platform/sim/SimLog.hpp"
#include "platform/sim/SimSystem.hpp"
#include "support/NetworkProbe.hpp"

namespace lumivane {
namespace {

using lumivane::testing::qtApp;
using lumivane::testing::settle;
using Lines = std::vector<std::string>;

// Discovery is not under test here: the copies are introduced by address.
class NoDiscovery final : public Discovery {
 public:
  std::shared_ptr<Advertisement> advertise(const std::string&, const std::string&, std::uint16_t,
                                           NameHandler) override {
    return nullptr;
  }
  std::shared_ptr<Browser> browse(const std::string&, ResultsHandler) override { return nullptr; }
  void resolve(const ServiceInstance&, double, ResolveCompletion completion) override {
    completion(std::nullopt);
  }
};

// One copy of the engine on the real TLS transport and the Qt event loop; everything else is
// simulated.
struct RealCopy {
  qt::QtEventLoop& loop;
  sim::MemorySettingsStore settings;
  sim::SimSystemInfo system;
  sim::RecordingLogSink console;
  sim::RecordingLogFiles logFiles;
  sim::SeededRandom random;
  sim::SimKeystore keystore;
  LaunchContext launchContext;
  LaunchGate launchGate{
      false, LaunchGate::defaultSettleDelay,
      [this](double delay, LaunchGate::Work work) { loop.after(delay, std::move(work)); }};
  sim::SimSystemEvents systemEvents;
  qt::QtNetwork network{loop};
  NoDiscovery discovery;
  sim::SimDisplays displays{loop};
  sim::SimDesktop desktop;
  // Last, so that it goes before the ports it was built on.
  std::unique_ptr<ShareManager> engine;

  RealCopy(qt::QtEventLoop& loop, const std::string& id, const std::string& host,
           std::uint64_t seed)
      : loop(loop), random(seed) {
    settings.set(SettingsKeys::securityChoiceResolved, true);
    settings.set(SettingsKeys::deviceId, id);
    system.host = host;
    system.interfaces = {{"lo", "127.0.0.1", true, 8}};
    engine = std::make_unique<ShareManager>(ShareManager::Ports{
        loop, settings, system, console, logFiles, random, keystore, launchGate, launchContext,
        systemEvents, network, discovery, keystore, displays, desktop});
  }

  std::uint16_t port() const {
    auto& listener = engine->net.listener;
    return listener && listener->port() ? *listener->port() : 0;
  }
  bool logged(const std::string& line) const { return console.hasMessage(line); }
  bool loggedStart(const std::string& start) const {
    for (const auto& m : console.messages())
      if (m.starts_with(start)) return true;
    return false;
  }
};

TEST(EngineConnection, TwoCopiesConnectOverLoopbackTlsGreetAndNoticeTheClose) {
  qt::QtEventLoop loop{&qtApp()};
  RealCopy a(loop, "A-copy", "alpha", 1);
  RealCopy z(loop, "Z-copy", "zulu", 2);
  a.engine->start();
  z.engine->start();
  ASSERT_TRUE(settle([&] {
    return a.port() != 0 && a.logged("Listener ready on port " + std::to_string(a.port()));
  }));

  z.engine->connect(Endpoint::hostPort("127.0.0.1", a.port()), "A-copy", false);
  ASSERT_TRUE(settle([&] { return a.engine->isPeerReady.get() && z.engine->isPeerReady.get(); }));

  EXPECT_EQ(a.engine->connectedPeerIds.get(), Lines{"Z-copy"});
  EXPECT_EQ(z.engine->connectedPeerIds.get(), Lines{"A-copy"});
  // Each side read the certificate the other presented in the handshake.
  ASSERT_TRUE(a.engine->trust.localLeafFingerprint);
  ASSERT_TRUE(z.engine->trust.localLeafFingerprint);
  EXPECT_EQ(a.engine->trust.capturedFingerprints.at("Z-copy"),
            *z.engine->trust.localLeafFingerprint);
  EXPECT_EQ(z.engine->trust.capturedFingerprints.at("A-copy"),
            *a.engine->trust.localLeafFingerprint);
  EXPECT_EQ(a.engine->peerHostnames.at("Z-copy"), "zulu");
  EXPECT_EQ(z.engine->peerHostnames.at("A-copy"), "alpha");
  EXPECT_EQ(a.engine->peerPlatforms.at("Z-copy"), "linux");
  EXPECT_TRUE(a.logged("Peer Z-copy is READY."));
  EXPECT_TRUE(z.logged("Peer A-copy is READY."));
  EXPECT_TRUE(z.logged("Connection SUCCESS with A-copy. Total: 1"));

  z.engine->stop();
  ASSERT_TRUE(settle([&] { return a.engine->connectedPeerIds.get().empty(); }));
  EXPECT_TRUE(a.logged("Connection to Z-copy cleaned up. All control flags reset."));
  EXPECT_FALSE(a.engine->isPeerReady.get());
  a.engine->stop();
  EXPECT_TRUE(testing::drainQueuedEvents());
}

struct PassphraseCase {
  const char* name;
  const char* dialler;
  const char* listener;
  bool greets;
};

class EngineConnectionPassphrase : public ::testing::TestWithParam<PassphraseCase> {};

// The proof runs over the real handshake's certificates, so a binding that differed between the
// two ends (a certificate read differently by the dialling and the accepting side) fails here.
TEST_P(EngineConnectionPassphrase, OnlyTheSamePassphraseOpensTheGreeting) {
  const PassphraseCase& c = GetParam();
  qt::QtEventLoop loop{&qtApp()};
  RealCopy a(loop, "A-copy", "alpha", 1);
  RealCopy z(loop, "Z-copy", "zulu", 2);
  a.engine->pskEnabled.set(true);
  a.engine->pskPassphrase.set(c.listener);
  z.engine->pskEnabled.set(true);
  z.engine->pskPassphrase.set(c.dialler);
  a.engine->start();
  z.engine->start();
  ASSERT_TRUE(settle([&] { return a.port() != 0; }));

  z.engine->connect(Endpoint::hostPort("127.0.0.1", a.port()), "A-copy", false);
  if (c.greets) {
    ASSERT_TRUE(
        settle([&] { return a.engine->isPeerReady.get() && z.engine->isPeerReady.get(); }, 30000));
    EXPECT_TRUE(a.engine->trust.authenticatedPeers.contains("Z-copy"));
    EXPECT_TRUE(z.engine->trust.authenticatedPeers.contains("A-copy"));
  } else {
    ASSERT_TRUE(settle(
        [&] { return a.loggedStart("AUTH FAILED for ") || z.loggedStart("AUTH FAILED for "); },
        30000));
    // Once both ends have let go of the connection no greeting can follow on it.
    ASSERT_TRUE(settle(
        [&] {
          auto cleanedUp = [](const RealCopy& copy) {
            for (const auto& m : copy.console.messages())
              if (m.starts_with("Connection to ") &&
                  m.ends_with(" cleaned up. All control flags reset."))
                return true;
            return false;
          };
          return cleanedUp(a) && cleanedUp(z);
        },
        30000));
    EXPECT_FALSE(a.logged("Peer Z-copy is READY."));
    EXPECT_FALSE(z.logged("Peer A-copy is READY."));
  }
  z.engine->stop();
  a.engine->stop();
  EXPECT_TRUE(testing::drainQueuedEvents());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineConnectionPassphrase,
    ::testing::Values(PassphraseCase{"same", "correct horse", "correct horse", true},
                      PassphraseCase{"different", "correct horse", "battery staple", false},
                      PassphraseCase{"trailing_blank", "correct horse ", "correct horse", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane
