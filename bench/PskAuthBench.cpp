#include <benchmark/benchmark.h>

#include <string>

#include "core/trust/PskAuth.hpp"
#include "platform/sim/SimSystem.hpp"

namespace {

namespace PskAuth = lumivane::PskAuth;

const std::string kLocal(64, 'a');
const std::string kPeer(64, 'b');

std::optional<PskAuth::Challenge> newChallenge() {
  static lumivane::sim::SeededRandom random;
  return PskAuth::newChallenge([](std::span<std::uint8_t> out) { return random.fill(out); });
}

// Every challenge answered and every response checked costs one of these, on the thread that
// also runs the input path.
void BM_PskDeriveKey(benchmark::State& state) {
  auto challenge = newChallenge();
  for (auto _ : state)
    benchmark::DoNotOptimize(PskAuth::deriveKey("correct horse battery", challenge->saltHex));
  state.SetLabel(std::to_string(PskAuth::iterations) + " iterations");
}
BENCHMARK(BM_PskDeriveKey)->Unit(benchmark::kMillisecond);

// One side's proof of the passphrase: the peer answers a challenge and this side computes what
// it expects and compares. A full handshake runs this once in each direction.
void BM_PskRespondAndVerify(benchmark::State& state) {
  for (auto _ : state) {
    auto challenge = newChallenge();
    auto proof = PskAuth::response("correct horse battery", challenge->saltHex, challenge->nonceHex,
                                   kPeer, kLocal);
    auto expected = PskAuth::response("correct horse battery", challenge->saltHex,
                                      challenge->nonceHex, kLocal, kPeer);
    bool ok = PskAuth::verify(*expected, *proof);
    if (!ok) state.SkipWithError("proof did not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_PskRespondAndVerify)->Unit(benchmark::kMillisecond);

}  // namespace
