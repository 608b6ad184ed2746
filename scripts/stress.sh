#!/usr/bin/env bash
# Builds the stress tests in Release and runs their long versions: the
# multi-process stress test and the crash test at ORN_STRESS_SCALE (default
# 50: 7500 steps per writer session, 300 kills per crash-test variant).
# ORN_STRESS_SEED picks the first seed; other arguments go to the test
# binary, e.g. --gtest_filter='*Crash*'.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target stress_tests -j "$(nproc)"
ORN_STRESS_SCALE="${ORN_STRESS_SCALE:-50}" exec ./build/release/tests/stress_tests "$@"
