/*
 * Measures how fast the engine's receive path turns raw reads into messages. A Receiver builds one
 * simulated machine with an inert connection registered as "peer", and counts each delivered
 * message through onMessageForTest. Each benchmark feeds its prepared reads to processChunk
 * through the test peer. The first streams short input messages in 64 KiB reads; the second
 * trickles one long fragment a byte at a time and checks that it arrives as one message per
 * iteration.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

using namespace lumivane;

namespace {

struct Receiver {
  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
  ShareManager& engine = machine.build();
  std::shared_ptr<Connection> connection = std::make_shared<sim::InertConnection>();
  std::size_t dispatched = 0;

  Receiver() {
    testPeer(engine).addConnection("peer", connection);
    // The count is never reset, so it sums over every iteration; the fragment benchmark compares
    // it against the iteration count.
    engine.onMessageForTest = [this](const std::string&, const std::string&,
                                     std::optional<Wire::Kind>) { ++dispatched; };
  }
};

// A controller's steady stream: short input messages, read 64 KiB at a time.
void BM_SmallMessagesIn64KiBReads(benchmark::State& state) {
  const std::string mix[] = {"MOUSE_DELTA 5 12 -3", "MOUSE_DELTA 5 -1 0", "KEY 10 40 786432",
                             "FLAGS 12 131072",     "SCROLL 22 0 -3",     "PING"};
  std::string stream;
  for (std::size_t i = 0; stream.size() < 16 * 65536; ++i) {
    stream += mix[i % std::size(mix)];
    // Each message ends in a NUL, like the fragment below; the stream stops growing only after
    // passing 16 × 65536 bytes.
    stream.push_back('\0');
  }
  std::vector<std::string_view> reads;
  // Reads are cut every 65536 bytes, ignoring message ends, so messages straddle two reads as they
  // would off a socket.
  for (std::size_t at = 0; at < stream.size(); at += 65536)
    reads.push_back(std::string_view(stream).substr(at, 65536));

  Receiver r;
  for (auto _ : state)
    for (auto read : reads)
      testPeer(r.engine).processChunk(read, "peer", r.connection);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(r.dispatched));
}
BENCHMARK(BM_SmallMessagesIn64KiBReads)->Unit(benchmark::kMillisecond);

// A peer trickling one long fragment a byte per read, then ending it. Time per byte must stay
// flat as the fragment grows: a read must not cost the length of what came before it.
void BM_FragmentInOneByteReads(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string pattern = "CLIPBOARD a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ";
  std::string fragment;
  while (fragment.size() < size)
    fragment += pattern;
  // This yields exactly size bytes: for 65536, 65532 + "end" + NUL = 65536, even if the cut splits
  // a multi-byte character.
  fragment.resize(size - 4);
  fragment += "end";
  fragment.push_back('\0');

  Receiver r;
  for (auto _ : state)
    for (std::size_t i = 0; i < fragment.size(); ++i)
      testPeer(r.engine).processChunk(std::string_view(fragment).substr(i, 1), "peer",
                                      r.connection);
  // Only the final NUL completes the fragment, so each iteration should deliver exactly one
  // message.
  if (r.dispatched != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("fragment not delivered whole");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fragment.size()));
  state.counters["per_byte"] = benchmark::Counter(
      static_cast<double>(fragment.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FragmentInOneByteReads)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
