# Sourced by the benchmark scripts: the tools they need, the Release build of the benchmark
# targets, and the data folder.
#
#   bench_build TOOL... -- TARGET...   checks the tools, builds the targets; sets bin
#   bench_data NAME [DATA_DIR]         DATA_DIR, made when missing, or a temporary folder
#                                      removed at exit; sets data
#   same_lines LABEL FILE-A FILE-B     says whether two outputs agree; counts in mismatches

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
build=$(realpath -m "${BUILD_DIR:-$source_dir/build/bench}")

# One locale for every tool: grep -i folds Cyrillic only in a UTF-8 one, as the program does.
export LC_ALL=C.UTF-8

say() { printf '%s\n' "$*" >&2; }

bench_build() {
    local tools=() tool
    while [[ $# -gt 0 && $1 != -- ]]; do
        tools+=("$1")
        shift
    done
    shift
    for tool in cmake ninja c++ "${tools[@]}"; do
        if ! command -v "$tool" >/dev/null; then
            say "missing $tool; install the tools with:"
            say "  apt-get install -y cmake ninja-build g++ libbenchmark-dev ${tools[*]}"
            exit 2
        fi
    done
    mkdir -p "$build"
    if ! (cd "$source_dir" && cmake --preset bench -B "$build") >"$build/configure.log" 2>&1; then
        cat "$build/configure.log" >&2
        say "configure failed; Google Benchmark comes with: apt-get install -y libbenchmark-dev"
        exit 2
    fi
    cmake --build "$build" --parallel --target "$@" >&2
    bin=$build/bench
}

bench_data() {
    local name=$1
    if [[ $# -ge 2 ]]; then
        data=$(mkdir -p "$2" && cd "$2" && pwd)
    else
        data=$(mktemp -d "${TMPDIR:-/tmp}/muzorama-$name.XXXXXX")
        trap 'rm -rf "$data"' EXIT
    fi
}

mismatches=0
same_lines() {
    if cmp -s "$2" "$3"; then
        say "  same: $1 ($(wc -l <"$2") lines)"
    else
        say "  DIFFERENT: $1 ($(wc -l <"$2") vs $(wc -l <"$3") lines); first differences:"
        diff "$2" "$3" | head -5 >&2 || true
        mismatches=$((mismatches + 1))
    fi
}
