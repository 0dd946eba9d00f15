#!/usr/bin/env bash
# Builds everything and runs every test. --asan: the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/asan.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" xdg-utils mpv lame

preset=dev
[ "${1:-}" = "--asan" ] && preset=asan
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
