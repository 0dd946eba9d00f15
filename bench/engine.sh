#!/usr/bin/env bash
# Races the engine's list work at a million entries against the tools that do the same to a
# file, with hyperfine on a warm cache: loading the library (wc -l), back to back and after
# IDLE seconds idle (default 6; 0 leaves it out), the filter with 1,000 and 10,000 rows
# (grep -i -F -v -f), and a 1,000,000-song draw written to vibor.m3u and flushed (shuf -r -n,
# which does not flush, and dd conv=fsync of the same size). Then the in-process figures from
# Google Benchmark, and a table of ratios against the goals.
#
#   bench/engine.sh [DATA_DIR]
#
# DATA_DIR keeps the generated lists between runs (made when missing); without it a temporary
# folder is used and removed. RUNS=N sets hyperfine's runs per command (default 5; the grep of
# 10,000 rows takes seconds a run and gets at most 3), BUILD_DIR the build folder (default
# build/bench), GBENCH=0 skips the in-process part. hyperfine's JSON reports stay in
# DATA_DIR/out. Figures are reported, never judged by the exit status: it is non-zero only when
# the engine and the other tool disagree on what they made.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${RUNS:-5}
seed=1
entries=1000000

# ---- build ---------------------------------------------------------------------------------
bench_build hyperfine jq -- muzorama_gen muzorama_bench muzorama_filter muzorama_library muzorama_draw

# ---- data ----------------------------------------------------------------------------------
bench_data engine "$@"
library=$data/library1m.txt
paths=$data/paths100k.txt
rows1000=$data/rows1000.txt
rows10000=$data/rows10000.txt
program=$data/program
out=$data/out
mkdir -p "$program/ini" "$out"

stamp="seed $seed, $entries entries"
if [[ ! -f $data/lists.done || $(cat "$data/lists.done") != "$stamp" ]]; then
    rm -f "$data/lists.done"
    say "generating the lists in $data"
    "$bin/muzorama_gen" --seed $seed --files $entries --paths "$library" --root /home/user/Музыка \
        --rows "$rows1000" --row-count 1000 >&2
    "$bin/muzorama_gen" --seed $seed --files $entries --rows "$rows10000" --row-count 10000 >&2
    "$bin/muzorama_gen" --seed $seed --files 100000 --paths "$paths" --root /home/user/Музыка >&2
    echo "$stamp" >"$data/lists.done"
fi
cat "$library" "$paths" "$rows1000" "$rows10000" >/dev/null
library_bytes=$(stat -c %s "$library")

# ---- agreement -----------------------------------------------------------------------------
say "checking that the engine and the other tools agree"
for rows in "$rows1000" "$rows10000"; do
    "$bin/muzorama_filter" "$library" "$rows" >"$out/filter.core"
    { grep -i -F -v -f "$rows" "$library" || true; } | tr -d '\r' >"$out/filter.grep"
    same_lines "filter vs grep, $(wc -l <"$rows") rows" "$out/filter.core" "$out/filter.grep"
done
"$bin/muzorama_library" copy "$library" "$out/alllist.ini"
same_lines "library read and written back" "$library" "$out/alllist.ini"
"$bin/muzorama_draw" "$paths" "$program" 1000000
playlist_bytes=$(stat -c %s "$program/vibor.m3u")
if [[ $(wc -l <"$program/vibor.m3u") -eq 1000000 && $(tr -d '\r' <"$program/ini/colvo.ini") == 1000000 ]] &&
    [[ -z $(tr -d '\r' <"$program/vibor.m3u" | LC_ALL=C sort -u | LC_ALL=C comm -23 - <(tr -d '\r' <"$paths" | LC_ALL=C sort -u)) ]]; then
    say "  same: draw wrote 1000000 songs of the library and the count"
else
    say "  DIFFERENT: vibor.m3u holds $(wc -l <"$program/vibor.m3u") lines or songs from elsewhere"
    mismatches=$((mismatches + 1))
fi

# ---- timing --------------------------------------------------------------------------------
# hyperfine runs A and B after a warm-up each; the ratio is of their medians. Output goes to
# files: GNU grep stops at the first line it would print when its output is /dev/null.
median_of() { jq -r ".results[$2].median" "$1"; }
table=()
declare -A ratio_of engine_of other_of
race() { # key label engine-command other-label other-command [runs [prepare]]
    local json=$out/$1.json n=${6:-$runs}
    local -a start=(--warmup 1)
    [[ -z ${7:-} ]] || start=(--prepare "$7")
    say "timing: $2 ($n runs each)"
    hyperfine --style none "${start[@]}" --runs "$n" --export-json "$json" -n engine "$3" -n "$4" "$5" >&2
    local a b
    a=$(median_of "$json" 0)
    b=$(median_of "$json" 1)
    ratio_of[$1]=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')
    engine_of[$1]=$a
    other_of[$1]=$b
    table+=("$(awk -v l="$2" -v a="$a" -v b="$b" -v r="${ratio_of[$1]}" -v o="$4" \
        'BEGIN { printf "%-34s %9.4f   %9.4f   %7.3f   %s", l, a, b, r, o }')")
}

race load "load 1M-entry library" "'$bin/muzorama_library' load '$library' >'$out/t.core'" \
    "wc -l" "wc -l '$library' >'$out/t.other'"
idle=${IDLE:-6}
if [[ $idle != 0 ]]; then
    # Fresh memory, as the first start of the day meets it: back to back, the pages the last
    # run freed are still at hand.
    race loadidle "load 1M-entry library, ${idle} s idle" "'$bin/muzorama_library' load '$library' >'$out/t.core'" \
        "wc -l, ${idle} s idle" "wc -l '$library' >'$out/t.other'" "$runs" "sleep $idle"
fi
race filter1000 "filter 1M paths, 1000 rows" "'$bin/muzorama_filter' '$library' '$rows1000' >'$out/t.core'" \
    "grep -i -F -v -f" "grep -i -F -v -f '$rows1000' '$library' >'$out/t.other'"
race filter10000 "filter 1M paths, 10000 rows" "'$bin/muzorama_filter' '$library' '$rows10000' >'$out/t.core'" \
    "grep -i -F -v -f" "grep -i -F -v -f '$rows10000' '$library' >'$out/t.other'" $((runs < 3 ? runs : 3))
race shuf "draw 1M songs into vibor.m3u" "'$bin/muzorama_draw' '$paths' '$program' 1000000" \
    "shuf -r -n (no flush)" "shuf -r -n 1000000 '$paths' >'$out/shuf.m3u'"
race dd "draw 1M songs into vibor.m3u" "'$bin/muzorama_draw' '$paths' '$program' 1000000" \
    "dd conv=fsync, same size" "dd if='$program/vibor.m3u' of='$out/dd.m3u' bs=1M conv=fsync status=none"

# Peak memory of one load, from GNU time when it is installed.
peak_kib=
if /usr/bin/time -f %M -o /dev/null true 2>/dev/null; then
    /usr/bin/time -f %M -o "$out/peak" "$bin/muzorama_library" load "$library" >/dev/null
    peak_kib=$(tail -n 1 "$out/peak")
fi

printf '\nWhole processes, hyperfine medians in seconds, warm cache, %s cores; ratio = engine / other\n' "$(nproc)"
printf '%-34s %9s   %9s   %7s   %s\n' "" "engine" "other" "ratio" "other"
printf '%s\n' "${table[@]}"

# ---- in-process figures --------------------------------------------------------------------
ms_of() { # benchmark name -> milliseconds of wall time
    jq -r --arg n "$1" '[.benchmarks[] | select(.name == $n and .run_type == "iteration")][0].real_time // empty' \
        "$out/gbench.json" 2>/dev/null || true
}
load_ms='' free_ms='' filter1000_ms='' filter10000_ms=''
if [[ ${GBENCH:-1} != 0 ]]; then
    printf '\nIn-process figures (Google Benchmark, wall time)\n'
    "$bin/muzorama_bench" --benchmark_filter='paths1M|library1M|songs1M' --benchmark_out="$out/gbench.json" \
        --benchmark_out_format=json || say "muzorama_bench failed (exit $?)"
    load_ms=$(ms_of LoadLines/library1M/real_time)
    free_ms=$(ms_of PathTable/free/library1M/real_time)
    filter1000_ms=$(ms_of FilterPaths/paths1M/rows/1000/real_time)
    filter10000_ms=$(ms_of FilterPaths/paths1M/rows/10000/real_time)
fi

verdict() { # met? text
    if [[ $1 == 1 ]]; then printf '  met:     %s\n' "$2"; else printf '  NOT MET: %s\n' "$2"; fi
}
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }
printf '\nGoals (reported, never enforced)\n'
verdict "$(at_most "${ratio_of[load]}" 3)" "load 1M entries at most 3x wc -l: engine/wc = ${ratio_of[load]}"
if [[ -n ${ratio_of[loadidle]:-} ]]; then
    verdict "$(at_most "${ratio_of[loadidle]}" 3)" \
        "the same after ${idle} s idle: engine/wc = ${ratio_of[loadidle]} ($(printf '%.3f' "${engine_of[loadidle]}") s)"
fi
if [[ -n $peak_kib ]]; then
    budget_kib=$(((library_bytes + 8 * entries) / 1024))
    verdict "$(at_most "$peak_kib" "$budget_kib")" \
        "load peak at most the file plus 8 bytes an entry: $((peak_kib / 1024)) MiB, budget $((budget_kib / 1024)) MiB (file $((library_bytes / 1048576)) MiB)"
fi
if [[ -n $free_ms ]]; then
    verdict "$(at_most "$free_ms" 30)" "freeing a 1M-entry library within 30 ms: $(printf '%.2f' "$free_ms") ms"
fi
verdict "$(at_most "${ratio_of[shuf]}" 0.75)" \
    "draw 1M songs into vibor.m3u, flushed, at most 0.75x shuf -r -n: engine/shuf = ${ratio_of[shuf]} ($((playlist_bytes / 1048576)) MiB; dd conv=fsync of it: $(printf '%.3f' "${other_of[dd]}") s)"
verdict "$(at_most "${ratio_of[dd]}" 2)" \
    "draw 1M songs into vibor.m3u, flushed, within 2x dd conv=fsync of the same bytes: engine/dd = ${ratio_of[dd]}"
if [[ -n $filter1000_ms ]]; then
    verdict "$(at_most "$filter1000_ms" 80)" "filter 1M paths x 1000 rows within 80 ms in the process: $(printf '%.1f' "$filter1000_ms") ms"
fi
if [[ -n $filter10000_ms ]]; then
    verdict "$(at_most "$filter10000_ms" 999.999)" "filter 1M paths x 10000 rows under 1 s in the process: $(printf '%.1f' "$filter10000_ms") ms"
fi
printf '  (filter whole processes against grep: %sx at 1000 rows, %sx at 10000 rows)\n' \
    "${ratio_of[filter1000]}" "${ratio_of[filter10000]}"

if ((mismatches > 0)); then
    say "$mismatches comparison(s) found different results; their timings compare different work"
    exit 1
fi
