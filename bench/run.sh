#!/usr/bin/env bash
# Races the engine against the tools a user would pick instead (find, fd, grep, shuf) on one
# synthetic collection with a warm cache, then runs the Google Benchmark binary.
#
#   bench/run.sh [DATA_DIR]
#
# DATA_DIR keeps the generated collection between runs (made when missing); without it a
# temporary folder is used and removed. RUNS=N sets the timed runs per command (default 5),
# BUILD_DIR the build folder (default build/bench), GBENCH=0 skips the Google Benchmark part.
# Figures are reported, never judged by the exit status: it is non-zero only when the engine
# and the other tool disagree on what they found.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
build=${BUILD_DIR:-$source_dir/build/bench}
runs=${RUNS:-5}
seed=1

# One locale for every tool: grep -i folds Cyrillic only in a UTF-8 one, as the program does.
export LC_ALL=C.UTF-8

say() { printf '%s\n' "$*" >&2; }

# ---- build ---------------------------------------------------------------------------------
for tool in cmake c++; do
    if ! command -v "$tool" >/dev/null; then
        say "missing $tool; install the build tools with:"
        say "  apt-get install -y cmake ninja-build g++ libbenchmark-dev"
        exit 2
    fi
done
configure=(cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMUZORAMA_BUILD_BENCH=ON
    -DMUZORAMA_BUILD_UI=OFF -DMUZORAMA_BUILD_TESTS=OFF)
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then
    configure+=(-G Ninja)
fi
mkdir -p "$build"
if ! "${configure[@]}" >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    say "configure failed; Google Benchmark comes with: apt-get install -y libbenchmark-dev"
    exit 2
fi
cmake --build "$build" --parallel --target muzorama_gen muzorama_bench muzorama_scan muzorama_filter \
    muzorama_library muzorama_draw >&2
bin=$build/bench

# ---- data ----------------------------------------------------------------------------------
if [[ $# -ge 1 ]]; then
    data=$(mkdir -p "$1" && cd "$1" && pwd)
else
    data=$(mktemp -d "${TMPDIR:-/tmp}/muzorama-bench.XXXXXX")
    trap 'rm -rf "$data"' EXIT
fi
tree=$data/tree
paths=$data/paths100k.txt
rows10=$data/rows10.txt
rows1000=$data/rows1000.txt
library=$data/library500k.txt
program=$data/program
out=$data/out
mkdir -p "$program/ini" "$out"

stamp="seed $seed, 100000 tracks"
if [[ ! -f $data/tree.done || $(cat "$data/tree.done") != "$stamp" ]]; then
    rm -rf "$tree" "$data/tree.done"
    say "generating the collection in $data"
    "$bin/muzorama_gen" --seed $seed --files 100000 --tree "$tree" --rows "$rows1000" --row-count 1000 >&2
    "$bin/muzorama_gen" --seed $seed --files 100000 --paths "$paths" --root /home/user/Музыка \
        --rows "$rows10" --row-count 10 >&2
    "$bin/muzorama_gen" --seed $seed --files 500000 --paths "$library" --root /home/user/Музыка >&2
    echo "$stamp" >"$data/tree.done"
fi

# Twice through the tree and once through every list, so no run pays for the disk.
for _ in 1 2; do find "$tree" >/dev/null; done
cat "$paths" "$rows10" "$rows1000" "$library" >/dev/null

# ---- agreement -----------------------------------------------------------------------------
# Timing two tools is only worth something when they did the same work.
mismatches=0
same_lines() { # label file-a file-b
    if cmp -s "$2" "$3"; then
        say "  same: $1 ($(wc -l <"$2") lines)"
    else
        say "  DIFFERENT: $1 ($(wc -l <"$2") vs $(wc -l <"$3") lines); first differences:"
        diff "$2" "$3" | head -5 >&2 || true
        mismatches=$((mismatches + 1))
    fi
}
say "checking that the engine and the other tools agree"
"$bin/muzorama_scan" "$tree" | LC_ALL=C sort >"$out/scan.core"
find "$tree" -iname '*.mp3' | LC_ALL=C sort >"$out/scan.find"
same_lines "scan vs find" "$out/scan.core" "$out/scan.find"
fd=
if command -v fdfind >/dev/null; then
    fd=fdfind
elif command -v fd >/dev/null; then
    fd=fd
fi
if [[ -n $fd ]]; then
    "$fd" -u -i -g '*.mp3' "$tree" | LC_ALL=C sort >"$out/scan.fd"
    same_lines "scan vs $fd" "$out/scan.core" "$out/scan.fd"
fi
for rows in "$rows10" "$rows1000"; do
    "$bin/muzorama_filter" "$paths" "$rows" >"$out/filter.core"
    { grep -i -F -v -f "$rows" "$paths" || true; } | tr -d '\r' >"$out/filter.grep"
    same_lines "filter vs grep, $(wc -l <"$rows") rows" "$out/filter.core" "$out/filter.grep"
done
"$bin/muzorama_library" copy "$library" "$out/alllist.ini"
same_lines "library read and written back" "$library" "$out/alllist.ini"
"$bin/muzorama_draw" "$paths" "$program" 1000000
if [[ $(wc -l <"$program/vibor.m3u") -eq 1000000 && $(tr -d '\r' <"$program/ini/colvo.ini") == 1000000 ]]; then
    say "  same: draw wrote 1000000 songs and the count"
else
    say "  DIFFERENT: vibor.m3u holds $(wc -l <"$program/vibor.m3u") lines, 1000000 asked"
    mismatches=$((mismatches + 1))
fi

# ---- timing --------------------------------------------------------------------------------
# Whole processes, A and B in turn after one warm-up pair so drift hits both alike; the ratio
# is the median of the pairs' ratios. Peak memory comes from GNU time when it is installed.
gnu_time=
if /usr/bin/time -f %M -o /dev/null true 2>/dev/null; then
    gnu_time=/usr/bin/time
fi

run_once() { # command -> "seconds peak_kib"
    local t0 t1 kib=0
    if [[ -n $gnu_time ]]; then
        t0=$EPOCHREALTIME
        $gnu_time -f %M -o "$out/peak" sh -c "exec $1" || say "  exit $? from: $1"
        t1=$EPOCHREALTIME
        kib=$(tail -n 1 "$out/peak")
    else
        t0=$EPOCHREALTIME
        sh -c "exec $1" || say "  exit $? from: $1"
        t1=$EPOCHREALTIME
    fi
    echo "${t0/./} ${t1/./} $kib"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

table=()
declare -A ratio_of engine_of other_of
race() { # label core-command other-label other-command
    local i a b
    local -a ta=() tb=() ma=() mb=() ratio=()
    say "timing: $1 ($runs pairs)"
    run_once "$2" >/dev/null
    run_once "$4" >/dev/null
    for ((i = 0; i < runs; i++)); do
        read -r a0 a1 am < <(run_once "$2")
        read -r b0 b1 bm < <(run_once "$4")
        a=$((a1 - a0))
        b=$((b1 - b0))
        ta+=("$a") tb+=("$b") ma+=("$am") mb+=("$bm")
        ratio+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
    done
    local sa sb pa pb r
    sa=$(printf '%s\n' "${ta[@]}" | median)
    sb=$(printf '%s\n' "${tb[@]}" | median)
    pa=$(printf '%s\n' "${ma[@]}" | median)
    pb=$(printf '%s\n' "${mb[@]}" | median)
    r=$(printf '%s\n' "${ratio[@]}" | median)
    table+=("$(awk -v l="$1" -v sa="$sa" -v sb="$sb" -v pa="$pa" -v pb="$pb" -v r="$r" -v o="$3" \
        'function mib(k) { return k > 0 ? sprintf("%8.1f", k / 1024) : sprintf("%8s", "-") }
         BEGIN { printf "%-30s %9.3f %s   %9.3f %s   %7.2f   %s", l, sa / 1e6, mib(pa), sb / 1e6, mib(pb), r, o }')")
    ratio_of[$5]=$r
    engine_of[$5]=$sa
    other_of[$5]=$sb
}

# Output goes to files: GNU grep stops at the first line it would print when its output is
# /dev/null, which would time nothing.
race "scan 100k tracks" "'$bin/muzorama_scan' '$tree' >'$out/t.core'" \
    "find -iname" "find '$tree' -iname '*.mp3' >'$out/t.other'" find
if [[ -n $fd ]]; then
    race "scan 100k tracks" "'$bin/muzorama_scan' '$tree' >'$out/t.core'" \
        "$fd -u -i -g (all cores)" "$fd -u -i -g '*.mp3' '$tree' >'$out/t.other'" fd
fi
race "filter 100k paths, 10 rows" "'$bin/muzorama_filter' '$paths' '$rows10' >'$out/t.core'" \
    "grep -i -F -v -f" "grep -i -F -v -f '$rows10' '$paths' >'$out/t.other'" grep10
race "filter 100k paths, 1000 rows" "'$bin/muzorama_filter' '$paths' '$rows1000' >'$out/t.core'" \
    "grep -i -F -v -f" "grep -i -F -v -f '$rows1000' '$paths' >'$out/t.other'" grep1000
race "read 500k library" "'$bin/muzorama_library' load '$library' >'$out/t.core'" \
    "wc -l (reads, keeps nothing)" "wc -l '$library' >'$out/t.other'" read
race "read + save 500k library" "'$bin/muzorama_library' copy '$library' '$out/alllist.ini'" \
    "dd conv=fsync (also flushes)" "dd if='$library' of='$out/dd.ini' bs=1M conv=fsync status=none" save
race "draw 1M songs to vibor.m3u" "'$bin/muzorama_draw' '$paths' '$program' 1000000" \
    "shuf -r -n (no flush)" "shuf -r -n 1000000 '$paths' >'$out/shuf.m3u'" shuf

memory=" MiB"
[[ -n $gnu_time ]] || memory="  ? "
printf '\nWhole processes, median of %s runs each, warm cache; ratio = engine / other, median of pairs\n' "$runs"
printf '%-30s %9s %8s   %9s %8s   %7s   %s\n' "" "engine s" "peak$memory" "other s" "peak$memory" "ratio" "other"
printf '%s\n' "${table[@]}"

# The in-process figures: the filter and the read alone, as the window runs them on lists
# it already holds. Google Benchmark writes a JSON report beside the console table.
filter_ms='' load_ms=''
if [[ ${GBENCH:-1} != 0 ]]; then
    printf '\nIn-process figures (Google Benchmark)\n'
    "$bin/muzorama_bench" --tree="$tree" --seed=$seed --benchmark_out="$out/gbench.json" \
        --benchmark_out_format=json || say "muzorama_bench failed (exit $?)"
    # One "name" line, then its "real_time" line, per run in the JSON report.
    ms_of() {
        awk -v n="\"$1\"," '$1 == "\"name\":" { hit = ($2 == n) } hit && $1 == "\"real_time\":" { printf "%.1f\n", $2 + 0; exit }' \
            "$out/gbench.json" 2>/dev/null || true
    }
    filter_ms=$(ms_of FilterPaths/paths100k/rows/1000)
    load_ms=$(ms_of LoadLines/library500k/real_time)
fi

verdict() { # met? text
    if [[ $1 == 1 ]]; then printf '  met:     %s\n' "$2"; else printf '  NOT MET: %s\n' "$2"; fi
}
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f s", us / 1e6 }'; }
grep_us=${other_of[grep1000]}
printf '\nGoals (reported, never enforced)\n'
verdict "$(awk -v r="${ratio_of[find]}" 'BEGIN { print (r <= 1.0) }')" \
    "scan no slower than find: engine/find = ${ratio_of[find]}"
verdict "$(awk -v r="${ratio_of[grep1000]}" 'BEGIN { print (r <= 1 / 3) }')" \
    "filter 100k paths x 1000 rows at least 3x faster than grep, whole processes: engine/grep = ${ratio_of[grep1000]}"
if [[ -n $filter_ms ]]; then
    verdict "$(awk -v f="$filter_ms" -v g="$grep_us" 'BEGIN { print (f * 1000 * 3 <= g) }')" \
        "the same, the filter step alone: ${filter_ms} ms against grep's $(seconds "$grep_us") ($(awk -v f="$filter_ms" -v g="$grep_us" 'BEGIN { printf "%.1fx", g / (f * 1000) }') faster)"
fi
verdict "$(awk -v t="${engine_of[read]}" 'BEGIN { print (t < 250000) }')" \
    "read 500k entries under 0.25 s, whole process: $(seconds "${engine_of[read]}")"
if [[ -n $load_ms ]]; then
    verdict "$(awk -v t="$load_ms" 'BEGIN { print (t < 250) }')" \
        "the same, LoadLines alone: ${load_ms} ms"
fi

if ((mismatches > 0)); then
    say "$mismatches comparison(s) found different results; their timings compare different work"
    exit 1
fi
