#include <benchmark/benchmark.h>

#include <memory>

#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

using namespace lumivane;

namespace {

// A controlling machine with its filter installed: each local event goes through the filter,
// handleInput and, when it is sent, the framing and the transport's send.
struct Controller {
  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
  ShareManager& engine = machine.build();

  Controller() {
    engine.start();
    auto peer = testPeer(engine);
    peer.addConnection("peer", std::make_shared<sim::InertConnection>());
    peer.connections().published.activeConnectionCount.set(1);
    peer.handoff().controllingPeerId = "peer";
    peer.handoff().published.isControllingRemote.set(true);
    loop.advance(0.1);
  }
  // The log lines pile up in memory in the simulated console; a real one writes them out.
  void trimLog(std::int64_t i) {
    if ((i & 4095) == 0) machine.console.clear();
  }
};

// Motion spaced so that every event is sent: one MOUSE_DELTA per event.
void BM_MotionEventSent(benchmark::State& state) {
  Controller c;
  std::int64_t i = 0;
  for (auto _ : state) {
    c.loop.advance(0.0025);
    c.machine.input.move(1, 0);
    c.trimLog(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MotionEventSent);

// Key downs and ups: one KEY message each.
void BM_KeyEventSent(benchmark::State& state) {
  Controller c;
  std::int64_t i = 0;
  for (auto _ : state) {
    if (i & 1)
      c.machine.input.keyUp(4);
    else
      c.machine.input.keyDown(4);
    c.trimLog(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyEventSent);

// An 8000 Hz mouse: an event every 125 µs of virtual time, motion sent at most every 2 ms, the
// rest carried. The counter is the share of one core such a mouse would take.
void BM_Sustained8000HzMouse(benchmark::State& state) {
  Controller c;
  std::int64_t i = 0;
  for (auto _ : state) {
    c.loop.advance(0.000125);
    c.machine.input.move(1, 1);
    c.trimLog(++i);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["core_percent_at_8kHz"] =
      benchmark::Counter(1.0 / (8000.0 * 100.0), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_Sustained8000HzMouse);

}  // namespace
