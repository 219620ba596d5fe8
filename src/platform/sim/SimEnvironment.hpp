#pragma once

#include <memory>

#include "engine/ShareManager.hpp"
#include "platform/sim/MemorySettingsStore.hpp"
#include "platform/sim/SimEventLoop.hpp"
#include "platform/sim/SimKeystore.hpp"
#include "platform/sim/SimNetwork.hpp"
#include "platform/sim/SimSystem.hpp"

namespace lumivane::sim {

// Every simulated port of one machine, and the engine built on them.
struct SimMachine {
  SimEventLoop& loop;
  MemorySettingsStore settings;
  SimSystemInfo system;
  RecordingConsole console;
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
  std::unique_ptr<ShareManager> engine;

  explicit SimMachine(SimEventLoop& loop, std::uint64_t seed = 1) : loop(loop), random(seed) {}

  // --- Network: this machine's host on a SimNetwork shared by the machines of a test.
  Network* network = nullptr;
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

  ShareManager::Ports ports() {
    Keystore& store = keystoreOverride ? *keystoreOverride : keystore;
    return {loop,  settings,   system,        console,     random,
            store, launchGate, launchContext, systemEvents};
  }
  void finishLaunching() { launchGate.markLaunched(); }
  ShareManager& build() {
    engine = std::make_unique<ShareManager>(ports());
    return *engine;
  }
};

}  // namespace lumivane::sim
