#!/usr/bin/env bash
# Builds everything and runs every test. --asan: the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/asan. Jobs: one per core, or MUZORAMA_JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

preset=dev
[ "${1:-}" = "--asan" ] && preset=asan
cmake --preset "$preset" >/dev/null
jobs=${MUZORAMA_JOBS:-$(nproc)}
cmake --build --preset "$preset" --parallel "$jobs"
ctest --preset "$preset" --parallel "$jobs"
