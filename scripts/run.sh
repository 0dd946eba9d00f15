#!/usr/bin/env bash
# Builds the program, installs it for this user under ~/.local (see "Installing for one user"
# in the README) and starts the installed copy. Its settings and playlist live beside it, in
# ~/.local/lib/muzorama, so they outlive a rebuild or a removed build folder. Needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
# A desktop without a program for playlists would leave vibor.m3u unplayed.
if [ -z "$(xdg-mime query default audio/x-mpegurl 2>/dev/null)" ]; then
    need_packages mpv
fi

prefix="$HOME/.local"
program_dir=lib/muzorama
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DMUZORAMA_INSTALL_DIR="$program_dir" -DMUZORAMA_BUILD_TESTS=OFF >/dev/null
cmake --build build/release
cmake --install build/release >/dev/null
exec "$prefix/$program_dir/muzorama"
