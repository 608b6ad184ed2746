#!/usr/bin/env bash
# Builds everything in Release, prepares the demo database when there is
# none (the table SetupLocations in "C:\ORNTest\Data" and the backup folder
# "c:\orntest\backup" on drive C:) and starts the application. Without a
# display it renders the start page off-screen into a PNG file instead,
# pushes one backup as the button does and prints its log and result.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
drives="${ORN_DRIVES:-${XDG_DATA_HOME:-$HOME/.local/share}/orn/drives}"
mkdir -p "$drives/c"
echo "Drive C: is $drives/c"
./build/release/tools/orn-demo-db
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/release/app/orn2009
fi
screenshot="$PWD/build/release/start-page.png"
echo "No display found (DISPLAY and WAYLAND_DISPLAY are not set): running off-screen."
QT_QPA_PLATFORM=offscreen ./build/release/app/orn2009 --offscreen "$screenshot"
