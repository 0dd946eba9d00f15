#!/usr/bin/env bash
# The scan over a slow share: the tests' own file system (stallfs) mirroring a collection of
# about 19,000 files in 1,900 folders with 1 ms added to every call, as a network share
# answers. Races the engine against fd and find over the same mount with hyperfine and prints
# the ratios (engine / other) with the core count.
#
#   bench/share.sh [DATA_DIR]
#
# DATA_DIR keeps the generated collection between runs (made when missing); without it a
# temporary folder is used and removed. RUNS=N timed runs per command (default 5), DELAY_MS
# the delay per call (default 1), BUILD_DIR the build (default build/bench). Needs /dev/fuse
# (root, or fusermount3 for a user). Figures are reported, never judged by the exit status: it
# is non-zero only when the engine and the other tools disagree on what they found.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${RUNS:-5}
delay=${DELAY_MS:-1}
seed=1
tracks=16500
cores=$(nproc)

bench_build hyperfine python3 -- muzorama_gen muzorama_scan stallfs
stallfs=$build/tests/support/stallfs/stallfs
[[ -x $stallfs ]] || { say "no stallfs: it needs libfuse3-dev (apt-get install -y libfuse3-dev fuse3)"; exit 2; }
[[ -w /dev/fuse ]] || { say "no /dev/fuse to mount the share on"; exit 2; }

bench_data share "$@"
tree=$data/share-tree
out=$data/out
mkdir -p "$out"
stamp="seed $seed, $tracks tracks"
if [[ ! -f $data/share-tree.done || $(cat "$data/share-tree.done") != "$stamp" ]]; then
    rm -rf "$tree" "$data/share-tree.done"
    say "generating the collection in $tree"
    "$bin/muzorama_gen" --seed $seed --files $tracks --tree "$tree" >&2
    echo "$stamp" >"$data/share-tree.done"
fi

# The share, mounted for the length of the script and always unmounted after.
mnt=$(mktemp -d "${TMPDIR:-/tmp}/muzorama-share.XXXXXX")
"$stallfs" --delay-ms "$delay" "$tree" "$mnt" &
fs=$!
unmount() {
    umount -l "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt" 2>/dev/null || true
    wait "$fs" 2>/dev/null || true
    rmdir "$mnt"
    # The temporary data goes only once nothing is mounted over it.
    [[ -z $temporary ]] || rm -rf "$temporary"
}
temporary=
[[ $# -ge 1 ]] || temporary=$data
trap unmount EXIT
for _ in $(seq 100); do
    mountpoint -q "$mnt" && break
    sleep 0.05
done
mountpoint -q "$mnt" || { say "stallfs did not mount"; exit 2; }
say "share: $(find "$tree" -type f | wc -l) files in $(find "$tree" -type d | wc -l) folders, $delay ms a call, mounted at $mnt"

fd=
if command -v fdfind >/dev/null; then
    fd=fdfind
elif command -v fd >/dev/null; then
    fd=fd
fi

# ---- agreement -----------------------------------------------------------------------------
say "checking that the engine and the other tools agree over the share"
find "$mnt" -iname '*.mp3' >"$out/share.find"
"$bin/muzorama_scan" "$mnt" >"$out/share.core"
same_lines "scan over the share vs find, in order" "$out/share.core" "$out/share.find"
if [[ -n $fd ]]; then
    "$fd" -u -i -g '*.mp3' "$mnt" | LC_ALL=C sort >"$out/share.fd"
    LC_ALL=C sort "$out/share.core" >"$out/share.core.sorted"
    same_lines "scan over the share vs $fd" "$out/share.core.sorted" "$out/share.fd"
fi

# ---- timing --------------------------------------------------------------------------------
scan="'$bin/muzorama_scan'"
commands=(-n "engine" "$scan '$mnt' >'$out/t.core'"
    -n "engine, as the window walks" "$scan --window '$mnt' >'$out/t.core'"
    -n "engine, with a callback that may change the tree" "$scan --callback '$mnt' >'$out/t.core'"
    -n "find -iname" "find '$mnt' -iname '*.mp3' >'$out/t.other'")
[[ -z $fd ]] || commands+=(-n "$fd -u -i -g (all cores)" "$fd -u -i -g '*.mp3' '$mnt' >'$out/t.other'")
say "timing over the share ($runs runs each)"
hyperfine --style none --warmup 1 --runs "$runs" --export-json "$out/share.json" "${commands[@]}" >/dev/null
python3 - "$out/share.json" "$cores" "$delay" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
median = {r["command"]: r["median"] for r in results}
names = list(median)
print(f"\nThe share, {sys.argv[3]} ms a call, on {sys.argv[2]} cores: hyperfine medians; ratio = engine / other")
for name in names:
    print(f"  {name:50} {median[name]:8.3f} s")
others = [n for n in names if not n.startswith("engine")]
for engine in (n for n in names if n.startswith("engine")):
    for other in others:
        print(f"  {engine} / {other}: {median[engine] / median[other]:.3f}")
PY
printf '  goals: through the window at most 1.1 x fd and 0.15 x find (reported, never enforced)\n'

if ((mismatches > 0)); then
    say "$mismatches comparison(s) found different results; their timings compare different work"
    exit 1
fi
