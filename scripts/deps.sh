#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing; with
# the argument "fuzz", those the fuzz build needs instead (scripts/fuzz.sh:
# clang and its runtime libraries, libFuzzer's among them).
set -euo pipefail
build_packages=(build-essential cmake ninja-build pkg-config zlib1g-dev nettle-dev libicu-dev
          libxxhash-dev qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
          gzip pigz sqlite3 python3 libcli11-dev nlohmann-json3-dev help2man clang-format doxygen)
fuzz_packages=(clang libclang-rt-dev)
if [ "${1:-}" = fuzz ]; then packages=("${fuzz_packages[@]}"); else packages=("${build_packages[@]}"); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
