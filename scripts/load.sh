#!/usr/bin/env bash
# The window under load, with figures: start-up over a library of 1,000,000 entries, scrolling
# it, generating 1,000 songs and saving it; a scan of 500,000 files through the window against
# the engine's own walk of the same tree, from an empty program folder and again over the big
# library (a rescan, its old library in memory until the walk is done). Prints the figures and whether each goal is met; a
# missed goal never fails the script, a wrong counter does.
#
#   scripts/load.sh [DATA_DIR]
#
# DATA_DIR keeps the generated library and tree between runs (made when missing; the tree is
# some 640,000 empty files and folders); without it a temporary folder is used and removed.
# RUNS=N start-ups and scans to take medians of (default 5), STRIDE=K pages per scroll step
# (default 1: every page, about two minutes), BUILD_DIR the build (default build/load),
# XVFB=0 skips the start-ups under Xvfb, TREE_FILES=N scans a tree of N music files instead
# (kept beside the first as tree-N; 1000000 takes two minutes to make), IDLE=S the seconds of
# sleep before each start-up (default 6; 0 for back to back): a start right after the last one
# finds the memory that one freed still at hand, which the first start of the day does not.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"

runs=${RUNS:-5}
idle=${IDLE:-6}
stride=${STRIDE:-1}
build=${BUILD_DIR:-build/load}
library_entries=1000000
tree_files=${TREE_FILES:-500000}
say() { printf '%s\n' "$*" >&2; }

# ---- build ---------------------------------------------------------------------------------
configure=(cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMUZORAMA_BUILD_BENCH=ON)
[[ -f $build/CMakeCache.txt ]] || configure+=(-G Ninja)
"${configure[@]}" >/dev/null
cmake --build "$build" --target muzorama_gen muzorama_load >&2
gen=$build/bench/muzorama_gen
load=$build/bench/load/muzorama_load

# ---- data ----------------------------------------------------------------------------------
if [[ $# -ge 1 ]]; then
    data=$(mkdir -p "$1" && cd "$1" && pwd)
else
    data=$(mktemp -d "${TMPDIR:-/tmp}/muzorama-load.XXXXXX")
    trap 'rm -rf "$data"' EXIT
fi
big=$data/library # a program folder whose ini/alllist.ini holds the big library
tree=$data/tree
[[ $tree_files == 500000 ]] || tree=$data/tree-$tree_files
fresh=$data/fresh # a program folder with nothing in it yet
out=$data/out
mkdir -p "$big/ini" "$fresh" "$out"
if [[ ! -f $data/library.done ]]; then
    say "generating a library of $library_entries entries"
    "$gen" --files $library_entries --paths "$big/ini/alllist.ini" >&2
    touch "$data/library.done"
fi
if [[ ! -f $tree.done ]]; then
    rm -rf "$tree"
    say "generating a tree of $tree_files music files (a minute or so)"
    "$gen" --files "$tree_files" --tree "$tree" >&2
    touch "$tree.done"
fi
# Warm: no figure below pays for the disk.
cat "$big/ini/alllist.ini" >/dev/null
for _ in 1 2; do find "$tree" >/dev/null; done

# ---- helpers -------------------------------------------------------------------------------
# The number of a "name: number unit" line of the measuring program.
field() { awk -v name="$2: " 'index($0, name) == 1 { split(substr($0, length(name) + 1), v, " "); print v[1] }' "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }
verdict() { awk -v v="$1" -v goal="$2" 'BEGIN { print (v + 0 < goal + 0) ? "met" : "MISSED" }'; }
at_most() { awk -v v="$1" -v goal="$2" 'BEGIN { print (v + 0 <= goal + 0) ? "met" : "MISSED" }'; }
gnu_time=
[[ -x /usr/bin/time ]] && /usr/bin/time -f %M true 2>/dev/null && gnu_time=/usr/bin/time
# Runs the measuring program with the launch time it is to count from; GNU time, when there,
# notes the peak memory of the whole process in $out/rss.
measure() {
    local t0
    t0=$(date +%s%N)
    if [[ -n $gnu_time ]]; then
        "$gnu_time" -f %M -o "$out/rss" "$load" "$@" --t0 "$t0"
    else
        "$load" "$@" --t0 "$t0"
    fi
}
export QT_QPA_PLATFORM=offscreen

# ---- start-up ------------------------------------------------------------------------------
say "start-up over $library_entries entries, $runs runs, $idle s idle before each"
: >"$out/usable"
: >"$out/peak"
for i in $(seq "$runs"); do
    sleep "$idle"
    measure startup "$big" >"$out/startup.$i" 2>"$out/startup.$i.err"
    field "$out/startup.$i" "start-up: launch to usable window (first paint, loop idle)" >>"$out/usable"
    if [[ -n $gnu_time ]]; then
        awk '{ printf "%.1f\n", $1 / 1024 }' "$out/rss" >>"$out/peak"
    else
        field "$out/startup.$i" "start-up: peak memory at usable window" >>"$out/peak"
    fi
done
echo "== start-up over a library of $library_entries entries (offscreen, last of $runs runs)"
cat "$out/startup.$runs"
usable=$(median <"$out/usable")
peak=$(maximum <"$out/peak")
peak_mb=$(awk -v m="$peak" 'BEGIN { printf "%.1f", m * 1048576 / 1e6 }')
echo "median launch to usable window, $idle s idle before each: $usable ms (runs: $(paste -sd' ' "$out/usable"))"
echo "peak memory of the process: $peak MiB = $peak_mb MB ($([[ -n $gnu_time ]] && echo "GNU time" || echo getrusage))"

xvfb_usable=
if [[ ${XVFB:-1} != 0 ]] && command -v xvfb-run >/dev/null; then
    : >"$out/usable.xvfb"
    # One X server for every run; the launch time is taken inside it.
    xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" env QT_QPA_PLATFORM=xcb bash -c '
        for i in $(seq "$1"); do sleep "$5"; "$2" startup "$3" --t0 "$(date +%s%N)" >"$4/xvfb.$i" 2>/dev/null; done
    ' bash "$runs" "$load" "$big" "$out" "$idle"
    for i in $(seq "$runs"); do
        field "$out/xvfb.$i" "start-up: launch to usable window (first paint, loop idle)" >>"$out/usable.xvfb"
    done
    xvfb_usable=$(median <"$out/usable.xvfb")
    echo "median launch to usable window under Xvfb: $xvfb_usable ms (runs: $(paste -sd' ' "$out/usable.xvfb"))"
else
    echo "(no Xvfb: start-up measured offscreen only)"
fi

# ---- scrolling, generation, save -----------------------------------------------------------
say "scrolling $library_entries rows, generating, saving"
echo
echo "== the same library: scrolling, generation of 1000 songs, Save (offscreen)"
"$load" library "$big" --runs "$runs" --stride "$stride" --songs 1000 2>"$out/library.err" | tee "$out/library"

# ---- scan ----------------------------------------------------------------------------------
say "scanning $tree_files files, $runs runs"
echo
echo "== a scan of $tree_files files through the window (offscreen, exclusion row \"live\")"
status=0
"$load" scan "$fresh" "$tree" --runs "$runs" --exclude live 2>"$out/scan.err" | tee "$out/scan" || status=1
echo
echo "== the same scan with the library of $library_entries entries loaded at start"
"$load" scan "$big" "$tree" --runs "$runs" --exclude live 2>"$out/scan.big.err" | tee "$out/scan.big" || status=1
scan_pause=$(cat <(field "$out/scan" "scan: longest event-loop pause (worst run)") \
    <(field "$out/scan.big" "scan: longest event-loop pause (worst run)") | maximum)
scan_ratio=$(awk -F': ' '/^scan: window \/ \(FindFilesRec \+ FilterPaths\)/ { print $NF }' "$out/scan")
scan_peak=$(field "$out/scan" "scan: peak memory during Button1 (worst run)")
rescan_ratio=$(awk -F': ' '/^scan: window \/ \(FindFilesRec \+ FilterPaths\)/ { print $NF }' "$out/scan.big")
rescan_peak=$(field "$out/scan.big" "scan: peak memory during the first Button1")

# ---- goals ---------------------------------------------------------------------------------
echo
echo "== goals"
echo "usable window under 1000 ms, offscreen: $usable ms: $(verdict "$usable" 1000)"
if [[ -n $xvfb_usable ]]; then
    echo "usable window under 1000 ms, Xvfb: $xvfb_usable ms: $(verdict "$xvfb_usable" 1000)"
fi
echo "peak memory under 300 MB: $peak_mb MB: $(verdict "$peak_mb" 300)"
echo "scan: longest event-loop pause under 100 ms: $scan_pause ms: $(verdict "$scan_pause" 100)"
echo "-- the tighter goals"
echo "usable window within 150 ms, offscreen: $usable ms: $(at_most "$usable" 150)"
echo "peak memory at start-up under 130 MiB: $peak MiB: $(verdict "$peak" 130)"
echo "scan: longest event-loop pause within 30 ms: $scan_pause ms: $(at_most "$scan_pause" 30)"
echo "scan: window within 1.05 x (FindFilesRec + FilterPaths): $scan_ratio: $(at_most "$scan_ratio" 1.05)"
echo "scan of $tree_files files: the window's peak under 250 MiB: $scan_peak MiB: $(verdict "$scan_peak" 250)"
echo "rescan over $library_entries entries: window within 1.1 x (FindFilesRec + FilterPaths): $rescan_ratio: $(at_most "$rescan_ratio" 1.1)"
echo "rescan over $library_entries entries: the first scan's peak under 260 MiB: $rescan_peak MiB: $(verdict "$rescan_peak" 260)"
echo "scan counters: $(grep -h '^scan: Label5' "$out/scan" "$out/scan.big" | paste -sd';')"
exit $status
