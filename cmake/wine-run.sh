#!/usr/bin/env bash
# Runs a program of the Windows build under Wine, for the tests and their discovery:
#   wine-run.sh WINE PROGRAM [ARGUMENTS...]
# Now and then Wine 8 ends a program at once, before any of it has run, with an exit code and
# not a word; it was seen only in whole CI runs, never when tried alone. Every test program
# prints before it ends, so a start that fails in silence is reported, with its exit code, and
# made once more; a test that fails has said why and is not run again.
set -u
wine=$1
shift
out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT

run() {
    "$wine" "$@" >"$out" 2>"$err" &
    local child=$!
    # A test that outlives its timeout is ended with its runner.
    trap 'kill "$child" 2>/dev/null; exit 143' TERM INT
    wait "$child"
}

start=$(date +%s%N)
run "$@"
code=$?
if [ "$code" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    took=$((($(date +%s%N) - start) / 1000000))
    echo "wine ended $1 with exit code $code after $took ms, before it printed anything;" \
        "starting it once more" >&2
    run "$@"
    code=$?
fi
cat "$out"
cat "$err" >&2
exit "$code"
