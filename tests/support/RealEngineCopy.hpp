#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/qt/QtEventLoop.hpp"
#include "platform/qt/QtNetwork.hpp"
#include "platform/qt/QtWorker.hpp"
#include "platform/sim/MemorySettingsStore.hpp"
#include "platform/sim/SimClipboard.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimInput.hpp"
#include "platform/sim/SimKeystore.hpp"
#include "platform/sim/SimLog.hpp"
#include "platform/sim/SimSystem.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane::testing {

// Discovery is not under test where copies are introduced by address.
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
struct RealEngineCopy {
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
  qt::QtNetwork network;
  NoDiscovery discovery;
  sim::SimDisplays displays{loop};
  sim::SimClipboard clipboard{loop};
  sim::SimDesktop desktop;
  sim::SimCursor cursor;
  sim::SimInputCapture input{loop, cursor};
  sim::SimInputInjection injection{cursor, input};
  qt::QtWorker worker{loop, 2};
  // Last, so that it goes before the ports it was built on.
  std::unique_ptr<ShareManager> engine;

  RealEngineCopy(qt::QtEventLoop& loop, const std::string& id, const std::string& host,
                 std::uint64_t seed, qt::QtNetwork::Options options = {})
      : loop(loop), random(seed), network(loop, options) {
    settings.set(SettingsKeys::securityChoiceResolved, true);
    settings.set(SettingsKeys::deviceId, id);
    system.host = host;
    system.interfaces = {{"lo", "127.0.0.1", true, 8}};
    engine = std::make_unique<ShareManager>(ShareManager::Ports{.loop = loop,
                                                                .settings = settings,
                                                                .system = system,
                                                                .console = console,
                                                                .logFiles = logFiles,
                                                                .random = random,
                                                                .keystore = keystore,
                                                                .launchGate = launchGate,
                                                                .launchContext = launchContext,
                                                                .systemEvents = systemEvents,
                                                                .network = network,
                                                                .discovery = discovery,
                                                                .passwords = keystore,
                                                                .displays = displays,
                                                                .clipboard = clipboard,
                                                                .trustPrompts = desktop,
                                                                .headsUp = desktop,
                                                                .overlays = desktop,
                                                                .focus = desktop,
                                                                .inputCapture = input,
                                                                .inputInjection = injection,
                                                                .worker = worker,
                                                                .keyringWorker = worker});
  }

  std::uint16_t port() const {
    auto& listener = testPeer(*engine).connections().listener;
    return listener && listener->port() ? *listener->port() : 0;
  }
  bool logged(const std::string& line) const { return console.hasMessage(line); }
  bool loggedStart(const std::string& start) const {
    for (const auto& m : console.messages())
      if (m.starts_with(start)) return true;
    return false;
  }
};

}  // namespace lumivane::testing
