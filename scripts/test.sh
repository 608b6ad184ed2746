#!/usr/bin/env bash
# Builds everything and runs the whole test suite, after every fuzz harness
# over its corpus (every file reader of the engine) under AddressSanitizer and
# UndefinedBehaviorSanitizer; the whole suite under them is the asan preset,
# which would double the run. ctest prints the closing summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs="$(nproc)"

cmake --preset asan -DORN_WERROR=$werror >/dev/null
cmake --build --preset asan -j "$jobs" --target fuzz_replay
echo "== fuzz corpora under AddressSanitizer and UBSan"
./build/asan/fuzz/fuzz_replay fuzz

cmake --preset release -DORN_WERROR=$werror >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release
