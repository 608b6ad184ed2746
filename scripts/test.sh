#!/usr/bin/env bash
# Builds everything and runs the whole test suite; then the engine's tests and
# every fuzz harness over its corpus once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (the whole suite under them: the asan preset).
# ctest prints the closing summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs="$(nproc)"

cmake --preset asan -DORN_WERROR=$werror >/dev/null
cmake --build --preset asan -j "$jobs" --target engine_tests fuzz_replay
echo "== engine tests under AddressSanitizer and UBSan"
./build/asan/tests/engine_tests --gtest_brief=1
echo "== fuzz corpora under AddressSanitizer and UBSan"
./build/asan/fuzz/fuzz_replay fuzz

cmake --preset release -DORN_WERROR=$werror >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release
