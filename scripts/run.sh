#!/usr/bin/env bash
# Installs what is missing, builds a release binary and starts Lumivane with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMIVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target lumivane
exec build/release/src/app/lumivane "$@"
