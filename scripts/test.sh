#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer configuration and runs every
# test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
start=$(date +%s)

# Rebuilds of an unchanged file come from the compiler cache, whichever clone built it first:
# paths are taken relative to the clone, and the folder it sits in is left out of the key (with
# debug information it is in by default, so that a clone elsewhere missed every time).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

build() {  # name, extra cmake args...
  local name=$1; shift
  cmake -S . -B "build/$name" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
}

# Every option is explicit, so that whatever configured these directories before gives the same
# result.
build release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVANE_SANITIZE=OFF -DLUMIVANE_BUILD_TESTS=ON \
  -DLUMIVANE_BUILD_BENCH=ON -DLUMIVANE_BUILD_FUZZ=OFF
build asan -DCMAKE_BUILD_TYPE=Debug -DLUMIVANE_SANITIZE=ON -DLUMIVANE_BUILD_TESTS=ON \
  -DLUMIVANE_BUILD_BENCH=OFF -DLUMIVANE_BUILD_FUZZ=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

status=0
for name in release asan; do
  echo "== tests: $name"
  ctest --test-dir "build/$name" --output-on-failure --no-tests=error -j "$jobs" --timeout 300 ||
    status=1
done

# The libFuzzer harnesses, built with clang under the sanitizers (only the harnesses and what
# they link), each run for a bounded time over the committed seeds.
echo "== fuzzing (bounded)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMIVANE_BUILD_FUZZ=ON -DLUMIVANE_SANITIZE=ON -DLUMIVANE_BUILD_TESTS=OFF \
  -DLUMIVANE_BUILD_BENCH=OFF >/dev/null
fuzzers=(LineFramingFuzz MessageDispatchFuzz LayoutMessagesFuzz)
if cmake --build build/fuzz -j "$jobs" --target "${fuzzers[@]}"; then
  for fuzzer in "${fuzzers[@]}"; do
    work="build/fuzz/corpus/$fuzzer"
    mkdir -p "$work"
    # The first directory takes what the run finds; the committed seeds stay as they are.
    build/fuzz/fuzz/"$fuzzer" -max_total_time=30 -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build/fuzz/ -print_final_stats=1 "$work" fuzz/corpus/messages \
      fuzz/corpus/streams 2>build/fuzz/"$fuzzer".log || {
      tail -n 60 build/fuzz/"$fuzzer".log
      status=1
    }
    grep -E "stat::number_of_executed_units|^Done" build/fuzz/"$fuzzer".log || true
  done
else
  status=1
fi

if [ -x build/release/bench/lumivane_bench ]; then
  echo "== benchmarks (short run)"
  build/release/bench/lumivane_bench --benchmark_min_time=0.01 >/dev/null || status=1
fi

echo "== finished in $(( $(date +%s) - start )) s"
exit $status
