#!/usr/bin/env bash
# Installs what is missing, builds a release binary and makes the Debian package of it in
# build/package; prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLUMIVANE_BUILD_TESTS=OFF -DLUMIVANE_BUILD_BENCH=OFF -DLUMIVANE_BUILD_FUZZ=OFF >/dev/null
cmake --build build/package --target lumivane
(cd build/package && cpack -G DEB >/dev/null)
ls -1 "$PWD"/build/package/lumivane_*.deb
