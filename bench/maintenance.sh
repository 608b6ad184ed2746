#!/bin/bash
# Table maintenance at scale: makes the 1,000,000-row Customer table of
# bench/compare (row 1's bulk load) in a scratch drive root, then times a
# plain copy of its files, `kaldor verify`, `kaldor optimize` and
# `kaldor repair` on it, best of three runs each, with peak memory.
#   bash bench/maintenance.sh [ROWS]        (after the release build)
set -euo pipefail
rows=${1:-1000000}
build=$(dirname "$0")/../build/release
kaldor=$build/tools/kaldor
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
ORN_DRIVES=$root "$build/bench/compare" --side=engine --case=bulk --root="$root" --rows="$rows" --count="$rows" >/dev/null
table=$root/c/S$rows
echo "table files: $(du -sh "$table" | cut -f1), $rows rows"
best() {  # best wall time and its peak memory of three runs of "$@"
  local best_time="" best_mem=""
  for run in 1 2 3; do
    rm -rf "$root/copy"
    /usr/bin/time -o "$root/time" -f "%e %M" "$@" >/dev/null 2>&1
    local out time mem
    out=$(tail -1 "$root/time")
    time=${out% *} mem=${out#* }
    if [[ -z $best_time ]] || awk "BEGIN { exit !($time < $best_time) }"; then best_time=$time best_mem=$mem; fi
  done
  printf '| %s | %s | %d |\n' "$label" "$best_time" $(( (best_mem + 1023) / 1024 ))
}
echo "| case | seconds | peak MiB |"
echo "| --- | ---: | ---: |"
label="copy of the files (cp -r)" best cp -r "$table" "$root/copy"
label="kaldor verify" best "$kaldor" verify "$table"
label="kaldor optimize" best "$kaldor" optimize "$table" Customer --quiet
label="kaldor repair" best "$kaldor" repair "$table" Customer --quiet
