#!/usr/bin/env bash
# The Win32 window under load, under Wine, with figures: start-up over a library of 1,000,000
# entries (launch to usable window, peak working set), and a scan of a generated collection
# through the window against the engine's own walk and filter in the same process. Prints the
# figures and whether each goal is met; a missed goal never fails the script, a wrong count does.
#
#   scripts/windows-load.sh [DATA_DIR]
#
# DATA_DIR keeps the generated library and tree between runs (made when missing); without it
# build/win-bench/data is used. RUNS=N start-ups and scans to take medians of (default 5),
# TRACKS=N files of the tree (default 100000).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/wine.sh
need_packages "${WINDOWS_PACKAGES[@]}" g++ libbenchmark-dev
need_locale ru_RU.UTF-8

runs=${RUNS:-5}
tracks=${TRACKS:-100000}
library_entries=1000000
root=$PWD
build=$root/build/win-bench
host=$root/build/win-bench-host
data=${1:-$build/data}
say() { printf '%s\n' "$*" >&2; }

# ---- build: the measuring program for Windows, the generator for this machine ---------------
cmake --preset win-release -B "$build" -DMUZORAMA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --parallel "${MUZORAMA_JOBS:-$(nproc)}" --target muzorama_win32_load >&2
cmake --preset bench -B "$host" >/dev/null
cmake --build "$host" --parallel "${MUZORAMA_JOBS:-$(nproc)}" --target muzorama_gen >&2
load=$build/bench/win32/muzorama_win32_load.exe
gen=$host/bench/muzorama_gen

# ---- data ----------------------------------------------------------------------------------
mkdir -p "$data"
big=$data/library # a program folder whose ini\alllist.ini holds the big library
fresh=$data/fresh
tree=$data/tree
mkdir -p "$big/ini" "$fresh"
if [[ ! -f $data/library.done ]]; then
    say "generating a library of $library_entries entries"
    # Windows paths in the program's text: backslashes, Windows-1251.
    "$gen" --files $library_entries --paths "$data/library.utf8" --root "C:/Музыка" >&2
    sed 's|/|\\|g' "$data/library.utf8" | iconv -f UTF-8 -t CP1251 >"$big/ini/alllist.ini"
    rm "$data/library.utf8"
    touch "$data/library.done"
fi
if [[ ! -f $data/tree.$tracks.done ]]; then
    rm -rf "$tree"
    say "generating a tree of $tracks music files"
    "$gen" --files "$tracks" --tree "$tree" >&2
    touch "$data/tree.$tracks.done"
fi

# ---- Wine ----------------------------------------------------------------------------------
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap stop_wine_and_display EXIT
start_display 1920x1200 "$build/xvfb.log"
[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1
wineboot </dev/null >/dev/null 2>&1
link_wine_fonts
use_wine_desktop 1920x1200
winpath() { winepath -w "$1" 2>/dev/null; }
# The measuring program with code page 1251; the figures are read in the C locale.
measure() { LC_ALL=ru_RU.UTF-8 wine "$load" "$@"; }
field() { awk -v name="$2: " 'index($0, name) == 1 { split(substr($0, length(name) + 1), v, " "); print v[1] }' "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }
verdict() { awk -v v="$1" -v goal="$2" 'BEGIN { print (v + 0 <= goal + 0) ? "met" : "MISSED" }'; }
out=$build/out
mkdir -p "$out"
# Warm: no figure below pays for the disk.
cat "$big/ini/alllist.ini" >/dev/null
find "$tree" >/dev/null

# ---- start-up ------------------------------------------------------------------------------
say "start-up over $library_entries entries, $runs runs"
: >"$out/usable"
: >"$out/entry"
: >"$out/peak"
for i in $(seq "$runs"); do
    measure startup "$(winpath "$big")" >"$out/startup.$i" 2>"$out/startup.$i.err"
    rows=$(awk -F': ' '/rows in ListBox1/ { print $3 }' "$out/startup.$i" | tr -d '\r')
    [ "$rows" = "$library_entries" ] || { say "ListBox1 shows $rows rows, not $library_entries"; exit 1; }
    field "$out/startup.$i" "start-up: launch to usable window" >>"$out/usable"
    field "$out/startup.$i" "start-up: main's entry to usable window" >>"$out/entry"
    field "$out/startup.$i" "start-up: peak working set" >>"$out/peak"
done
usable=$(median <"$out/usable")
entry=$(median <"$out/entry")
peak=$(maximum <"$out/peak")
peak_mb=$(awk -v m="$peak" 'BEGIN { printf "%.1f", m * 1048576 / 1e6 }')
echo "== start-up over a library of $library_entries entries, under Wine ($(nproc) cores)"
echo "median launch to usable window: $usable ms (runs: $(paste -sd' ' "$out/usable"))"
echo "median main's entry to usable window: $entry ms"
echo "peak working set: $peak MiB = $peak_mb MB"

# ---- scan ----------------------------------------------------------------------------------
say "scanning $tracks tracks, $runs runs a side"
echo
echo "== a scan of the generated collection ($tracks tracks), exclusion row \"live\""
status=0
measure scan "$(winpath "$fresh")" "$(winpath "$tree")" --runs "$runs" --exclude live 2>"$out/scan.err" |
    tr -d '\r' | tee "$out/scan" || status=1
overhead=$(field "$out/scan" "scan: window over engine")

echo
echo "== goals"
echo "usable window under 1000 ms: $usable ms: $(verdict "$usable" 1000)"
echo "peak working set under 300 MB: $peak_mb MB: $(verdict "$peak_mb" 300)"
echo "scan through the window at most 5 % slower than the engine alone: $overhead %: $(verdict "$overhead" 5)"
exit $status
