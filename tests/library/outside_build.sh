#!/bin/bash
# Installs the build into a fresh prefix, then builds the example programs
# there as a project outside the tree would: once with CMake's package
# (find_package(Kaldor CONFIG)), once with the compiler and pkg-config; runs
# them on a new database folder, and checks the installed library (its
# SONAME, its exported symbols, its headers).
#
# Usage: outside_build.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() {
  echo "outside_build: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name 'libkaldor.so.0' | head -1)
[ -n "$library" ] || fail "libkaldor.so.0 was not installed"
libdir=$(dirname "$library")
grep -q 'SONAME.*\[libkaldor\.so\.0\]' <<<"$(readelf -d "$library")" || fail "libkaldor has no SONAME libkaldor.so.0"
[ -L "$libdir/libkaldor.so" ] || fail "the development link libkaldor.so is missing"
# Only the library's own namespace is exported.
foreign=$(nm -DC --defined-only "$library" | awk '$2 != "A"' | grep -v -E ' (orn::|(typeinfo|typeinfo name|vtable|VTT|guard variable) for orn::|(non-)?virtual thunk to orn::)' || true)
[ -z "$foreign" ] || fail "libkaldor exports symbols outside its namespace: $(echo "$foreign" | head -3)"
for header in kaldor/kaldor.h kaldor/engine.h kaldor/sql.h kaldor/components.h kaldor/version.h kaldor/engine/cursor/cursor.h; do
  [ -f "$prefix/include/$header" ] || fail "$header was not installed"
done
if grep -rqE '#include "(platform|framework|engine|components)/' "$prefix/include/kaldor"; then
  fail "an installed header includes a header outside the prefix kaldor/"
fi

expected_rows=$'1 Apple 0.5\n2 Pear 0.8\n3 Quince 2.75'
check_programs() {  # DIR-OF-PROGRAMS
  local folder=$work/db-$RANDOM
  mkdir "$folder"
  [ "$("$1/kaldor-example-cursor" "$folder")" = "$expected_rows" ] || fail "kaldor-example-cursor printed other rows"
  [ "$("$1/kaldor-example-sql" "$folder" "SELECT count(*), sum(Price) FROM Fruit WHERE Name LIKE '%e%'")" = "3|4.05" ] ||
    fail "kaldor-example-sql printed another answer"
  if "$1/kaldor-example-sql" "$folder" "SELECT Missing FROM Fruit" 2>"$work/error"; then
    fail "a faulty statement succeeded"
  fi
  grep -q "no such column: Missing" "$work/error" || fail "the SQL error lost SQLite's message"
}

# CMake's package.
cmake -S "$source/examples" -B "$work/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "configuring the examples against the package failed"
cmake --build "$work/cmake-build" >/dev/null || fail "building the examples against the package failed"
check_programs "$work/cmake-build"

# pkg-config, as a Makefile would.
export PKG_CONFIG_PATH=$libdir/pkgconfig
mkdir "$work/pc-build"
for example in cursor sql; do
  # shellcheck disable=SC2046
  c++ $(pkg-config --cflags kaldor) "$source/examples/${example}_example.cc" -o "$work/pc-build/kaldor-example-$example" \
    $(pkg-config --libs kaldor) -Wl,-rpath,"$libdir" || fail "building $example with pkg-config failed"
done
check_programs "$work/pc-build"
echo "outside_build: the installed library builds and runs both examples"
