#!/usr/bin/env bash
# Races the engine against the tools a user would pick instead (find, fd, grep, shuf) and the
# scan against the floor (muzorama_floor, a walk that only lists) on synthetic collections,
# then runs the Google Benchmark binary.
#
#   bench/run.sh [DATA_DIR]
#
# DATA_DIR keeps the generated collections between runs (made when missing); without it a
# temporary folder is used and removed. The whole-process races run under hyperfine; each
# race's JSON report is kept in DATA_DIR/out and read back into the table. RUNS=N sets the
# timed runs per command (default 5; the million-file tree gets RUNS_1M, default 3),
# BUILD_DIR the build folder (default build/bench), GBENCH=0 skips the Google Benchmark part,
# TREE_1M=0 leaves the million-file tree out, COLD=0 the cold runs, IDLE=0 the idle ones. Cold
# runs drop the page cache before every run and need root; otherwise the script says "warm
# only". Idle runs sleep IDLE seconds (default 6) before every run, so that fresh memory is
# met as a user's first scan of the day meets it: back-to-back runs find the pages the last
# run freed still at hand.
# Figures are reported, never judged by the exit status: it is non-zero only when the engine
# and the other tool disagree on what they found.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${RUNS:-5}
runs_1m=${RUNS_1M:-3}
seed=1
cores=$(nproc)

# ---- build ---------------------------------------------------------------------------------
bench_build hyperfine python3 -- muzorama_gen muzorama_bench muzorama_scan muzorama_floor muzorama_filter \
    muzorama_library muzorama_draw

# ---- data ----------------------------------------------------------------------------------
bench_data bench "$@"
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

tree1m=$data/tree1m
if [[ ${TREE_1M:-1} != 0 ]]; then
    stamp1m="seed $seed, 1000000 tracks"
    if [[ ! -f $data/tree1m.done || $(cat "$data/tree1m.done") != "$stamp1m" ]]; then
        rm -rf "$tree1m" "$data/tree1m.done"
        say "generating the million-file collection in $data"
        "$bin/muzorama_gen" --seed $seed --files 1000000 --tree "$tree1m" >&2
        echo "$stamp1m" >"$data/tree1m.done"
    fi
else
    tree1m=
fi

# Twice through the trees and once through every list, so no warm run pays for the disk.
for _ in 1 2; do find "$tree" ${tree1m:+"$tree1m"} >/dev/null; done
cat "$paths" "$rows10" "$rows1000" "$library" >/dev/null

# ---- agreement -----------------------------------------------------------------------------
# Timing two tools is only worth something when they did the same work.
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
# The order too: the walk gives find's, on one thread and on all of them.
find "$tree" -iname '*.mp3' >"$out/scan.find.order"
"$bin/muzorama_scan" --threads 1 "$tree" >"$out/scan.core.one"
"$bin/muzorama_scan" "$tree" >"$out/scan.core.all"
same_lines "scan in find's order, one thread" "$out/scan.core.one" "$out/scan.find.order"
same_lines "scan in find's order, all cores" "$out/scan.core.all" "$out/scan.find.order"
# The floor lists every folder and entry find meets, on one thread and on all cores.
for t in 1 "$cores"; do
    "$bin/muzorama_floor" --threads "$t" --count "$tree" >"$out/floor.count"
    printf '%s folders, %s other entries\n' "$(find "$tree" -type d | wc -l)" "$(find "$tree" ! -type d | wc -l)" \
        >"$out/find.count"
    same_lines "floor vs find, folders and entries, $t thread(s)" "$out/floor.count" "$out/find.count"
done
if [[ -n $tree1m ]]; then
    find "$tree1m" -iname '*.mp3' >"$out/scan1m.find"
    "$bin/muzorama_scan" "$tree1m" >"$out/scan1m.core"
    same_lines "scan of the million-file tree vs find, in order" "$out/scan1m.core" "$out/scan1m.find"
    rm -f "$out/scan1m.find" "$out/scan1m.core"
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
# Whole processes under hyperfine (a warm-up run, then the timed ones; the shell it starts
# them with is measured and taken off). Its JSON report gives the medians; the ratio is
# engine / other. Peak memory comes from one more run of each under GNU time when installed.
gnu_time=
if /usr/bin/time -f %M -o /dev/null true 2>/dev/null; then
    gnu_time=/usr/bin/time
fi
peak_kib() { # command -> peak resident KiB, 0 when unknown
    if [[ -n $gnu_time ]]; then
        $gnu_time -f %M -o "$out/peak" sh -c "exec $1" >/dev/null 2>&1 || true
        tail -n 1 "$out/peak"
    else
        echo 0
    fi
}

cold_prepare=
if [[ ${COLD:-1} != 0 && $(id -u) -eq 0 && -w /proc/sys/vm/drop_caches ]]; then
    cold_prepare='sync; echo 3 > /proc/sys/vm/drop_caches'
fi

table=()
declare -A ratio_of engine_of other_of
# race KEY LABEL ENGINE-COMMAND OTHER-LABEL OTHER-COMMAND [RUNS [PREPARE]]: one row of the table.
race() {
    local key=$1 label=$2 a=$3 other=$4 b=$5 n=${6:-$runs} prepare=${7:-}
    local json=$out/race-$key.json
    local -a extra=()
    if [[ -n $prepare ]]; then
        extra=(--prepare "$prepare")
    else
        extra=(--warmup 1)
    fi
    say "timing: $label vs $other ($n runs each)"
    hyperfine --style none --runs "$n" "${extra[@]}" --export-json "$json" "$a" "$b" >/dev/null ||
        say "  hyperfine failed for: $label"
    local row
    row=$(python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
a, b = results[0]["median"], results[1]["median"]
print(f"{a:.6f} {b:.6f} {a / b:.4f}")
PY
    )
    read -r sa sb r <<<"$row"
    local pa pb
    pa=$(peak_kib "$a")
    pb=$(peak_kib "$b")
    table+=("$(awk -v l="$label" -v sa="$sa" -v sb="$sb" -v pa="$pa" -v pb="$pb" -v r="$r" -v o="$other" \
        'function mib(k) { return k > 0 ? sprintf("%8.1f", k / 1024) : sprintf("%8s", "-") }
         BEGIN { printf "%-36s %9.3f %s   %9.3f %s   %7.3f   %s", l, sa, mib(pa), sb, mib(pb), r, o }')")
    ratio_of[$key]=$r
    engine_of[$key]=$sa
    other_of[$key]=$sb
}

# Output goes to files: GNU grep stops at the first line it would print when its output is
# /dev/null, which would time nothing.
scan="'$bin/muzorama_scan'"
floor="'$bin/muzorama_floor'"
scan_races() { # SUFFIX TREE RUNS
    local s=$1 t=$2 n=$3
    race "floor$s" "scan $s, all cores" "$scan '$t' >'$out/t.core'" \
        "floor, all cores" "$floor '$t'" "$n"
    race "find$s" "scan $s, all cores" "$scan '$t' >'$out/t.core'" \
        "find -iname" "find '$t' -iname '*.mp3' >'$out/t.other'" "$n"
    race "one$s" "scan $s, one thread" "$scan --threads 1 '$t' >'$out/t.core'" \
        "find -iname" "find '$t' -iname '*.mp3' >'$out/t.other'" "$n"
    race "window$s" "scan $s, all cores, with callback" "$scan --callback '$t' >'$out/t.core'" \
        "find -iname" "find '$t' -iname '*.mp3' >'$out/t.other'" "$n"
    if [[ -n $fd ]]; then
        race "fd$s" "scan $s, all cores" "$scan '$t' >'$out/t.core'" \
            "$fd -u -i -g (all cores)" "$fd -u -i -g '*.mp3' '$t' >'$out/t.other'" "$n"
        race "fd1$s" "scan $s, all cores" "$scan '$t' >'$out/t.core'" \
            "$fd -j1 -u -i -g" "$fd -j1 -u -i -g '*.mp3' '$t' >'$out/t.other'" "$n"
    fi
}
scan_races 100k "$tree" "$runs"
if [[ -n $tree1m ]]; then
    scan_races 1m "$tree1m" "$runs_1m"
fi
# Threads against threads, on the largest tree: the engine and the floor at each count.
scale_tree=${tree1m:-$tree}
scale_runs=$([[ -n $tree1m ]] && echo "$runs_1m" || echo "$runs")
scale_size=$([[ -n $tree1m ]] && echo 1m || echo 100k)
thread_counts=(1 2 4 8)
((cores > 8)) && thread_counts+=("$cores")
for t in "${thread_counts[@]}"; do
    race "threads$t" "scan $scale_size, $t thread(s)" "$scan --threads $t '$scale_tree' >'$out/t.core'" \
        "floor, $t thread(s)" "$floor --threads $t '$scale_tree'" "$scale_runs"
done
# floor_races KEY WHEN PREPARE: the scan against the floor on both trees, PREPARE before each run.
floor_races() {
    local key=$1 when=$2 prepare=$3 s t n
    for s in 100k 1m; do
        t=$tree n=$runs
        [[ $s == 100k ]] || t=$tree1m n=$runs_1m
        [[ -n $t ]] || continue
        race "$key$s" "scan $s $when" "$scan '$t' >'$out/t.core'" "floor $when" "$floor '$t'" "$n" "$prepare"
    done
}
idle=${IDLE:-6}
if [[ $idle != 0 ]]; then
    floor_races idle "after ${idle} s idle" "sleep $idle"
    race idleread "read 500k library after ${idle} s idle" "'$bin/muzorama_library' load '$library' >'$out/t.core'" \
        "wc -l after ${idle} s idle" "wc -l '$library' >'$out/t.other'" "$runs" "sleep $idle"
fi
cold=warm
if [[ -n $cold_prepare ]]; then
    cold=cold
    floor_races coldfloor "cold, all cores" "$cold_prepare"
    race cold100k "scan 100k cold, all cores" "$scan '$tree' >'$out/t.core'" \
        "find -iname, cold" "find '$tree' -iname '*.mp3' >'$out/t.other'" "$runs" "$cold_prepare"
    if [[ -n $fd ]]; then
        race coldfd100k "scan 100k cold, all cores" "$scan '$tree' >'$out/t.core'" \
            "$fd -u -i -g, cold" "$fd -u -i -g '*.mp3' '$tree' >'$out/t.other'" "$runs" "$cold_prepare"
    fi
    # The cache is warmed again for what follows.
    for _ in 1 2; do find "$tree" ${tree1m:+"$tree1m"} >/dev/null; done
    cat "$paths" "$rows10" "$rows1000" "$library" >/dev/null
fi
race grep10 "filter 100k paths, 10 rows" "'$bin/muzorama_filter' '$paths' '$rows10' >'$out/t.core'" \
    "grep -i -F -v -f" "grep -i -F -v -f '$rows10' '$paths' >'$out/t.other'"
race grep1000 "filter 100k paths, 1000 rows" "'$bin/muzorama_filter' '$paths' '$rows1000' >'$out/t.core'" \
    "grep -i -F -v -f" "grep -i -F -v -f '$rows1000' '$paths' >'$out/t.other'"
race read "read 500k library" "'$bin/muzorama_library' load '$library' >'$out/t.core'" \
    "wc -l (reads, keeps nothing)" "wc -l '$library' >'$out/t.other'"
race save "read + save 500k library" "'$bin/muzorama_library' copy '$library' '$out/alllist.ini'" \
    "dd conv=fsync (also flushes)" "dd if='$library' of='$out/dd.ini' bs=1M conv=fsync status=none"
race shuf "draw 1M songs to vibor.m3u" "'$bin/muzorama_draw' '$paths' '$program' 1000000" \
    "shuf -r -n (no flush)" "shuf -r -n 1000000 '$paths' >'$out/shuf.m3u'"

memory=" MiB"
[[ -n $gnu_time ]] || memory="  ? "
printf '\nWhole processes on %s cores, medians of hyperfine runs; ratio = engine / other\n' "$cores"
[[ $cold == cold ]] || printf 'warm only: the cold runs need root (they drop the page cache)\n'
printf '%-36s %9s %8s   %9s %8s   %7s   %s\n' "" "engine s" "peak$memory" "other s" "peak$memory" "ratio" "other"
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
at_most() { # key bound text
    [[ -n ${ratio_of[$1]:-} ]] || return 0
    verdict "$(awk -v r="${ratio_of[$1]}" -v b="$2" 'BEGIN { print (r <= b) }')" "$3: ${ratio_of[$1]} (at most $2)"
}
seconds() { awk -v s="$1" 'BEGIN { printf "%.3f s", s }'; }
printf '\nGoals on %s cores (reported, never enforced)\n' "$cores"
for s in 100k 1m; do
    at_most "floor$s" 1.5 "scan $s warm, all cores / floor"
    at_most "find$s" 0.2 "scan $s warm, all cores / find"
    at_most "fd$s" 0.3 "scan $s warm, all cores / $fd (all cores)"
    at_most "one$s" 0.45 "scan $s warm, one thread / find"
done
at_most threads1 1.2 "scan $scale_size warm, one thread / the floor on one thread"
faster=1 steps=
for ((i = 1; i < ${#thread_counts[@]}; ++i)); do
    below=${engine_of[threads${thread_counts[i - 1]}]:-} here=${engine_of[threads${thread_counts[i]}]:-}
    [[ -n $below && -n $here ]] || continue
    steps+="${steps:+, }${thread_counts[i]}: $(seconds "$here")"
    [[ $(awk -v a="$here" -v b="$below" 'BEGIN { print (a < b) }') == 1 ]] || faster=0
done
if [[ -n ${engine_of[threads1]:-} ]]; then
    verdict "$faster" "scan $scale_size, each thread count faster than the one below (1: $(seconds "${engine_of[threads1]}"), $steps)"
    last=${thread_counts[-1]}
    if [[ -n ${engine_of[threads$last]:-} ]]; then
        speedup=$(awk -v a="${engine_of[threads1]}" -v b="${engine_of[threads$last]}" 'BEGIN { printf "%.2f", a / b }')
        verdict "$(awk -v x="$speedup" 'BEGIN { print (x >= 6) }')" \
            "scan $scale_size, $last threads at least 6x one thread: ${speedup}x"
    fi
fi
for s in 100k 1m; do
    if [[ -n ${engine_of[idle$s]:-} && -n ${engine_of[floor$s]:-} ]]; then
        r=$(awk -v a="${engine_of[idle$s]}" -v b="${engine_of[floor$s]}" 'BEGIN { printf "%.4f", a / b }')
        verdict "$(awk -v r="$r" 'BEGIN { print (r <= 1.2) }')" \
            "scan $s after ${idle} s idle within 1.2x its back-to-back time: $r ($(seconds "${engine_of[idle$s]}") against $(seconds "${engine_of[floor$s]}"))"
    fi
done
if [[ $cold == cold ]]; then
    at_most coldfloor100k 1.1 "scan 100k cold / floor cold"
    at_most coldfloor1m 1.1 "scan 1m cold / floor cold"
    at_most cold100k 0.3 "scan 100k cold / find cold"
    at_most coldfd100k 0.8 "scan 100k cold / $fd cold"
fi
at_most grep1000 0.333 "filter 100k paths x 1000 rows, whole processes / grep"
if [[ -n $filter_ms ]]; then
    verdict "$(awk -v f="$filter_ms" -v g="${other_of[grep1000]}" 'BEGIN { print (f / 1000 * 3 <= g) }')" \
        "the same, the filter step alone: ${filter_ms} ms against grep's $(seconds "${other_of[grep1000]}")"
fi
verdict "$(awk -v t="${engine_of[read]}" 'BEGIN { print (t < 0.25) }')" \
    "read 500k entries under 0.25 s, whole process: $(seconds "${engine_of[read]}")"
if [[ -n $load_ms ]]; then
    verdict "$(awk -v t="$load_ms" 'BEGIN { print (t < 250) }')" \
        "the same, LoadLines alone: ${load_ms} ms"
fi

if ((mismatches > 0)); then
    say "$mismatches comparison(s) found different results; their timings compare different work"
    exit 1
fi
