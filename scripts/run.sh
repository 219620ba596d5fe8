#!/usr/bin/env bash
# Installs what is missing, builds a release binary and starts Lumivane with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
# A build directory of its own, so that the test command's configuration never meets this one.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMIVANE_BUILD_TESTS=OFF -DLUMIVANE_BUILD_BENCH=OFF -DLUMIVANE_BUILD_FUZZ=OFF >/dev/null
cmake --build build/run --target lumivane
exec build/run/src/app/lumivane "$@"
