#include <benchmark/benchmark.h>

#include <string>

#include "core/common/Text.hpp"

namespace {

// Counting a text that arrives in small pieces must cost time linear in its length.
void BM_CharacterCounterIncremental(benchmark::State& state) {
  const std::string piece = "a\xC3\xA9\xE2\x82\xAC ";  // a é € and a space
  const auto pieces = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    lumivane::Text::CharacterCounter counter;
    for (std::size_t i = 0; i < pieces; ++i)
      counter.append(piece);
    benchmark::DoNotOptimize(counter.count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pieces * piece.size()));
}
BENCHMARK(BM_CharacterCounterIncremental)->Range(1 << 10, 1 << 16);

}  // namespace
