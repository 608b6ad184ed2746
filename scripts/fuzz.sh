#!/usr/bin/env bash
# Fuzzes the engine's file readers: installs clang (scripts/deps.sh fuzz),
# builds the libFuzzer harnesses with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, and runs one harness or all of
# them, one after the other, for the given time each. Each run starts from
# the seed corpus (fuzz/corpus/<harness>) and the saved findings
# (fuzz/regressions/<harness>), grows a working corpus in
# build/fuzz/corpus/<harness>, and keeps every crashing, hanging, leaking
# or over-allocating input in fuzz/found/<harness>/. Once fixed, such an
# input goes to fuzz/regressions/<harness>/, which the replay test runs.
#
#   scripts/fuzz.sh [harness|all] [seconds]     (default: all, 600 s each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
harnesses=(table_open backup compressed_stream table_stream lock_file text_rows)
which=${1:-all}
seconds=${2:-600}
build=${ORN_FUZZ_BUILD_DIR:-$root/build/fuzz}  # another build directory may be named

if [ "$which" != all ] && [[ ! " ${harnesses[*]} " =~ " $which " ]]; then
  echo "unknown harness '$which'; one of: ${harnesses[*]}" >&2
  exit 2
fi
[ "$which" = all ] || harnesses=("$which")

"$root/scripts/deps.sh"
"$root/scripts/deps.sh" fuzz
# Assertions stay on; -O1 runs several times faster than -O0 under the
# sanitizers.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DORN_BUILD_FUZZ=ON -DORN_BUILD_TESTS=OFF -DORN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target "${harnesses[@]/%/_fuzz}"

status=0
for harness in "${harnesses[@]}"; do
  work=$build/corpus/$harness
  found=$root/fuzz/found/$harness
  mkdir -p "$work" "$found" "$root/fuzz/regressions/$harness"
  echo "== $harness: $seconds s"
  # One process with one worker (the machine's other core stays free); a
  # second per input at most, 2 GiB of memory, no single allocation over
  # 512 MiB: a bad file must give an engine error, never a crash, a hang or
  # a huge allocation.
  "$build/fuzz/${harness}_fuzz" "$work" "$root/fuzz/corpus/$harness" "$root/fuzz/regressions/$harness" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -artifact_prefix="$found/" -print_final_stats=1 || status=1
done
exit $status
