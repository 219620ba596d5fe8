#pragma once

#include <memory>

#include "engine/ShareManager.hpp"
#include "platform/sim/MemorySettingsStore.hpp"
#include "platform/sim/SimEventLoop.hpp"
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

  ShareManager::Ports ports() { return {loop, settings, system, console, random}; }
  ShareManager& build() {
    engine = std::make_unique<ShareManager>(ports());
    return *engine;
  }
};

}  // namespace lumivane::sim
