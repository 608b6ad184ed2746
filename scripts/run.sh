#!/usr/bin/env bash
# Builds everything in Release and runs the program. The application window
# is not built yet: for now this runs orn-sysinfo, which shows what the
# platform layer sees and checks files, share modes and locks on drive C:.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
drives="${ORN_DRIVES:-${XDG_DATA_HOME:-$HOME/.local/share}/orn/drives}"
mkdir -p "$drives/c"
echo "The application is not built yet; running the platform check instead."
exec ./build/release/tools/orn-sysinfo
