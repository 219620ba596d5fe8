#pragma once

#include <memory>

#include "engine/ShareManager.hpp"
#include "platform/sim/MemorySettingsStore.hpp"
#include "platform/sim/SimEventLoop.hpp"
#include "platform/sim/SimKeystore.hpp"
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
  std::unique_ptr<ShareManager> engine;

  explicit SimMachine(SimEventLoop& loop, std::uint64_t seed = 1) : loop(loop), random(seed) {}

  ShareManager::Ports ports() { return {loop, settings, system, console, random, keystore}; }
  ShareManager& build() {
    engine = std::make_unique<ShareManager>(ports());
    return *engine;
  }
};

}  // namespace lumivane::sim
