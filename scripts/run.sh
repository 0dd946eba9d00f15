#!/usr/bin/env bash
# Builds the program and starts it (needs a display).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" xdg-utils

cmake --preset dev >/dev/null
cmake --build --preset dev --target muzorama
exec build/dev/src/ui/muzorama
