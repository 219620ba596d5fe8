#pragma once

#include <algorithm>
#include <memory>

#include "engine/ShareManager.hpp"
#include "platform/sim/MemorySettingsStore.hpp"
#include "platform/sim/SimClipboard.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimDiscovery.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimEventLoop.hpp"
#include "platform/sim/SimInput.hpp"
#include "platform/sim/SimKeystore.hpp"
#include "platform/sim/SimLog.hpp"
#include "platform/sim/SimNetwork.hpp"
#include "platform/sim/SimSystem.hpp"
#include "platform/sim/SimWorker.hpp"

namespace lumivane::sim {

// Every simulated port of one machine, and the engine built on them.
struct SimMachine {
  SimEventLoop& loop;
  MemorySettingsStore settings;
  SimSystemInfo system;
  RecordingLogSink console;
  RecordingLogFiles logFiles;
  SeededRandom random;
  SimKeystore keystore;
  // A real adapter a test puts in place of the simulated one.
  Keystore* keystoreOverride = nullptr;
  // The application shell: the launch has not finished until finishLaunching().
  LaunchContext launchContext;
  LaunchGate launchGate{
      false, LaunchGate::defaultSettleDelay,
      [this](double delay, LaunchGate::Work work) { loop.after(delay, std::move(work)); }};
  SimSystemEvents systemEvents;

  explicit SimMachine(SimEventLoop& loop, std::uint64_t seed = 1) : loop(loop), random(seed) {}

  // --- Network: this machine's host on a SimNetwork shared by the machines of a test. A
  // machine that joins none is alone on a network of its own, with one interface.
  Network* network = nullptr;
  std::unique_ptr<SimNetwork> soloNetwork;
  TlsCredentials tlsCredentials;
  // Joins `net` as host `hostName` (also this machine's host name) with its interfaces. The
  // identity is a stand-in unless the test set one: the transport only passes its bytes on.
  Network& joinNetwork(SimNetwork& net, const std::string& hostName,
                       std::vector<SimNetwork::Interface> interfaces) {
    system.host = hostName;
    if (tlsCredentials.certificateDer.empty())
      tlsCredentials = {Bytes(hostName.begin(), hostName.end()), Bytes{0x30, 0x00}};
    network = &net.addHost(hostName, std::move(interfaces));
    return *network;
  }

  // --- Discovery: a registry shared by the machines of a test, or one of its own.
  std::unique_ptr<DiscoveryRegistry> soloRegistry;
  std::unique_ptr<SimDiscovery> discovery;
  SimDiscovery& joinDiscovery(DiscoveryRegistry& registry) {
    discovery = std::make_unique<SimDiscovery>(registry);
    return *discovery;
  }

  // --- Displays: one 1920x1080 display until a test sets others.
  SimDisplays displays{loop};
  // The system clipboard, empty.
  SimClipboard clipboard{loop};
  // What the engine shows, recorded; real trust prompts a test puts in their place.
  SimDesktop desktop;
  TrustPrompts* trustPromptsOverride = nullptr;
  // The pointer, a scripted keyboard and mouse behind the input filter, and what the engine
  // posts. The cursor starts at the centre of the displays given before ports() is first
  // called.
  SimCursor cursor;
  SimInputCapture input{loop, cursor};
  SimInputInjection injection{cursor, input};
  // Key derivations and keyring calls, on virtual time.
  SimWorker worker{loop};

  ShareManager::Ports ports() {
    Keystore& store = keystoreOverride ? *keystoreOverride : keystore;
    if (!network) {
      soloNetwork = std::make_unique<SimNetwork>(loop);
      network = &soloNetwork->addHost(system.host, {{"eth0", "10.0.0.1"}});
    }
    if (!discovery) {
      soloRegistry = std::make_unique<DiscoveryRegistry>(loop);
      joinDiscovery(*soloRegistry);
    }
    if (!cursorPlaced) {
      cursorPlaced = true;
      const auto frames = displays.displays();
      if (!frames.empty()) {
        double minX = frames[0].frame.minX(), minY = frames[0].frame.minY();
        double maxX = frames[0].frame.maxX(), maxY = frames[0].frame.maxY();
        for (const auto& d : frames) {
          minX = std::min(minX, d.frame.minX());
          minY = std::min(minY, d.frame.minY());
          maxX = std::max(maxX, d.frame.maxX());
          maxY = std::max(maxY, d.frame.maxY());
        }
        cursor.bounds = {minX, minY, maxX - minX, maxY - minY};
        cursor.position = {(minX + maxX) / 2, (minY + maxY) / 2};
      }
    }
    return {.loop = loop,
            .settings = settings,
            .system = system,
            .console = console,
            .logFiles = logFiles,
            .random = random,
            .keystore = store,
            .launchGate = launchGate,
            .launchContext = launchContext,
            .systemEvents = systemEvents,
            .network = *network,
            .discovery = *discovery,
            .passwords = store,
            .displays = displays,
            .clipboard = clipboard,
            .trustPrompts = trustPromptsOverride ? *trustPromptsOverride : desktop,
            .headsUp = desktop,
            .overlays = desktop,
            .focus = desktop,
            .inputCapture = input,
            .inputInjection = injection,
            .worker = worker,
            .keyringWorker = worker};
  }
  bool cursorPlaced = false;
  void finishLaunching() { launchGate.markLaunched(); }
  // Last, so that it goes before the ports it was built on.
  std::unique_ptr<ShareManager> engine;

  ShareManager& build() {
    engine = std::make_unique<ShareManager>(ports());
    return *engine;
  }
};

}  // namespace lumivane::sim
