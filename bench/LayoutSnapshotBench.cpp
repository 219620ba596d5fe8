#include <benchmark/benchmark.h>

#include <string>

#include "core/layout/LayoutSnapshotCodec.hpp"
#include "core/wire/Wire.hpp"

namespace {

// A snapshot message with `machines` members, as a large mesh or a hostile peer sends.
std::string snapshotMessage(std::int64_t machines) {
  lumivane::TopologyMap placed;
  for (std::int64_t i = 0; i < machines; ++i)
    placed["PEER-" + std::to_string(i)] = {i * 1920, -i * 1080, 1920, 1080,
                                           "host-" + std::to_string(i)};
  auto json = lumivane::LayoutSnapshotCodec::encodeMachines("SELF", {0, 0, 1920, 1080, "me"}, false,
                                                            placed, {});
  return lumivane::Wire::LayoutSnapshot{7, "SELF", json.value_or("{}")}.build();
}

// Receiving a snapshot: splitting, parsing and sorting its members must stay linear in size.
void BM_ReceiveLayoutSnapshot(benchmark::State& state) {
  const std::string message = snapshotMessage(state.range(0));
  for (auto _ : state) {
    auto received = lumivane::Wire::LayoutSnapshot::parse(message);
    auto machines = lumivane::LayoutSnapshotCodec::parseMachines(received->machines);
    auto adoption = lumivane::decodeLayoutSnapshot(*machines, "SELF");
    benchmark::DoNotOptimize(adoption.placedPeers.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_ReceiveLayoutSnapshot)->Range(4, 1 << 13);

}  // namespace
