#!/usr/bin/env bash
# Installs what is missing and builds the project (optimised, with benchmarks)
# into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/ccache-env.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRAVANE_BUILD_TESTS=OFF "${ccache_launcher[@]}" >/dev/null
cmake --build build/release -j "${OSTRAVANE_JOBS:-$(nproc)}"
