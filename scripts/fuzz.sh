#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang and runs each for SECONDS (default 60),
# all at once, each on a copy of its seed corpus. Prints the executions and any findings;
# fails when a harness found something. Usage: scripts/fuzz.sh [SECONDS]
# FUZZ_SEED=N makes the run repeatable: the same mutations from the committed seeds, so a
# short round that passed here passes on any machine, and a finding can be replayed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake ninja-build clang-14 libclang-rt-14-dev

seconds="${1:-60}"
build=build/fuzz
harnesses=(lines breaks count mask case_trim exclusion)
seed=()
if [ -n "${FUZZ_SEED:-}" ]; then
    seed=(-seed="$FUZZ_SEED")
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${harnesses[@]/#/fuzz_}"

pids=()
for name in "${harnesses[@]}"; do
    # New inputs go to the working corpus under build/, never into the committed seeds.
    mkdir -p "$build/corpus/$name" "$build/findings/$name" "$build/logs"
    rm -f "$build/findings/$name"/*
    [ -n "${FUZZ_SEED:-}" ] && rm -rf "${build:?}/corpus/$name"/*
    "$build/fuzz/fuzz_$name" "${seed[@]}" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name/" "$build/corpus/$name" "fuzz/corpus/$name" \
        >"$build/logs/$name.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!harnesses[@]}"; do
    name="${harnesses[$i]}"
    status=0
    wait "${pids[$i]}" || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log" | tail -n 1)
    findings=$(find "$build/findings/$name" -type f | sort)
    if [ "$status" -eq 0 ] && [ -z "$findings" ]; then
        printf '%-10s %12s executions in %ss, no findings\n' "$name" "${runs:-?}" "$seconds"
    else
        failed=1
        printf '%-10s %12s executions, FAILED (exit %s)\n' "$name" "${runs:-?}" "$status"
        [ -n "$findings" ] && printf '    finding: %s\n' $findings
        tail -n 30 "$build/logs/$name.log" | sed 's/^/    /'
    fi
done
exit "$failed"
