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
