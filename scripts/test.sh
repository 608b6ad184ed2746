#!/usr/bin/env bash
# Builds everything and runs the whole test suite; ctest prints the closing summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake --preset release -DORN_WERROR=$werror >/dev/null
cmake --build --preset release -j "$(nproc)"
ctest --preset release
