#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer configuration and runs every
# test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
start=$(date +%s)

build() {  # name, extra cmake args...
  local name=$1; shift
  cmake -S . -B "build/$name" -G Ninja "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
}

build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
build asan -DCMAKE_BUILD_TYPE=Debug -DLUMIVANE_SANITIZE=ON -DLUMIVANE_BUILD_BENCH=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

status=0
for name in release asan; do
  echo "== tests: $name"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" --timeout 300 || status=1
done

if [ -x build/release/bench/lumivane_bench ]; then
  echo "== benchmarks (short run)"
  build/release/bench/lumivane_bench --benchmark_min_time=0.01 >/dev/null || status=1
fi

echo "== finished in $(( $(date +%s) - start )) s"
exit $status
