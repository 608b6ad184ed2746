#!/bin/bash
# Makes the Debian packages of the build with cpack, checks their names and
# dependencies, installs them with dpkg into a root of their own (the
# machine's own package set stays as it is; the libraries they depend on are
# the machine's), and runs what they installed: the application's starter
# (demo database, one backup pushed off-screen), the kaldor tool on that
# database, and an example program built against the development package.
#
# Usage: debian_packages.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "debian_packages: $*" >&2
  exit 1
}

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1) ||
  fail "cpack failed: $(tail -5 "$work/cpack.log")"
deb() { ls "$work"/debs/"$1"_*.deb 2>/dev/null | head -1; }
for package in libkaldor0 libkaldor-dev kaldor-tools orn2009; do
  [ -n "$(deb $package)" ] || fail "no package $package"
done
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
grep -q 'libsqlite3-0' <<<"$(depends libkaldor0)" || fail "libkaldor0 does not depend on libsqlite3-0"
grep -qE 'libkaldor0 \(= [0-9.]+\)' <<<"$(depends libkaldor-dev)" || fail "libkaldor-dev does not depend on its libkaldor0"
grep -q 'libsqlite3-dev' <<<"$(depends libkaldor-dev)" || fail "libkaldor-dev does not depend on libsqlite3-dev"
grep -q 'libqt6widgets6' <<<"$(depends orn2009)" || fail "orn2009 does not depend on Qt's widgets"
# (Listings are read whole: grep -q leaving early would break the pipe.)
contents=$(dpkg-deb -c "$(deb orn2009)")
grep -q './usr/share/applications/orn2009.desktop' <<<"$contents" || fail "no menu entry"
grep -q './usr/share/icons/hicolor/32x32/apps/orn2009.png' <<<"$contents" || fail "no icon"

root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --no-triggers --log=/dev/null \
  -i "$work"/debs/*.deb >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed: $(tail -5 "$work/dpkg.log")"
installed=$(dpkg --root="$root" -s libkaldor0 libkaldor-dev kaldor-tools orn2009 | grep -c '^Status: install ok installed')
[ "$installed" = 4 ] || fail "not every package is installed"
grep -q '^Exec=orn2009-start$' "$root/usr/share/applications/orn2009.desktop" || fail "the menu entry does not start orn2009-start"

# The application from its starter, on a home of its own and no display.
export ORN_DRIVES=$work/drives
QT_QPA_PLATFORM=offscreen ORN_MESSAGE_BOXES=console "$root/usr/bin/orn2009-start" --offscreen "$work/start-page.png" \
  >"$work/app.log" 2>&1 || fail "orn2009-start failed: $(tail -5 "$work/app.log")"
grep -q 'Backup was successful' "$work/app.log" || fail "the installed application did not push its backup"
version=$("$root/usr/bin/kaldor" --version)
[[ "$version" == kaldor\ * ]] || fail "the installed kaldor does not run"
rows=$("$root/usr/bin/kaldor" dump 'C:\ORNTest\Data' SetupLocations --format csv | wc -l)
[ "$rows" -gt 1 ] || fail "the installed kaldor reads no rows of the demo table"

# A program of one's own against the development package.
export PKG_CONFIG_PATH=$root/usr/lib/pkgconfig
# shellcheck disable=SC2046
c++ $(pkg-config --cflags kaldor) "$source/examples/sql_example.cc" -o "$work/example-sql" $(pkg-config --libs kaldor) \
  -Wl,-rpath,"$root/usr/lib" || fail "building against libkaldor-dev failed"
linked=$(ldd "$work/example-sql")
grep -q "$root/usr/lib/libkaldor.so.0" <<<"$linked" || fail "the example does not use the packaged library"
[ "$("$work/example-sql" "$work/drives/c/ORNTest/Data" "SELECT count(*) > 0 FROM SetupLocations")" = 1 ] ||
  fail "the example reads nothing through the packaged library"
echo "debian_packages: the four packages install and run"
