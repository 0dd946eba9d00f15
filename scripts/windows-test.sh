#!/usr/bin/env bash
# Cross-builds the program and its tests for 64-bit Windows with MinGW-w64, in build/win, and
# runs them under Wine twice: with the Russian ANSI code page (1251) and with the Western one
# (1252), since the program's text is 1251 whatever the system's code page. The window tests
# run in a display of the script's own (Xvfb), inside one Wine desktop. Jobs: one per core, or
# MUZORAMA_JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/wine.sh
need_packages "${WINDOWS_PACKAGES[@]}"

# Wine takes its ANSI code page from the locale: ru_RU.UTF-8 gives 1251, en_US.UTF-8 1252.
need_locale ru_RU.UTF-8
need_locale en_US.UTF-8

jobs=${MUZORAMA_JOBS:-$(nproc)}
root=$PWD
build=$root/build/win
gtest=$build/googletest # where the preset win finds it

# A Wine of our own in the build folder; no Mono or Gecko installers, no debug chatter.
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$build"
trap stop_wine_and_display EXIT
# The window tests need a display, and test discovery during the build runs them.
start_display 1920x1200 "$build/xvfb.log"

start=$SECONDS
# GoogleTest from Debian's sources, built with the same compiler and linked in statically.
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$build/googletest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$gtest" -DBUILD_SHARED_LIBS=OFF >/dev/null
    cmake --build "$build/googletest-build" --parallel "$jobs"
    cmake --install "$build/googletest-build" >/dev/null
fi

[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1
# One server that stays up for the whole run, shared by the many short test processes.
wineserver -w
wineserver -p
# Wine's own services start with the first program and keep its output open; started here,
# they hold no pipe that the build's test discovery or ctest would wait on.
wineboot </dev/null >/dev/null 2>&1
link_wine_fonts
# Room for the main window at 144 dpi.
use_wine_desktop 1920x1200

# The drive root tests get a drive of their own: M: on an empty folder.
rm -rf "$build/drive-m"
mkdir -p "$build/drive-m"
ln -sfn "$build/drive-m" "$WINEPREFIX/dosdevices/m:"
export MUZORAMA_TEST_DRIVE=M:
# And a share: Wine maps \\muzorama\music to a folder of dosdevices/unc (it has no SMB client).
rm -rf "$build/share"
mkdir -p "$build/share" "$WINEPREFIX/dosdevices/unc/muzorama"
ln -sfn "$build/share" "$WINEPREFIX/dosdevices/unc/muzorama/music"
export MUZORAMA_TEST_SHARE='\\muzorama\music'

cmake --preset win >/dev/null
cmake --build --preset win --parallel "$jobs"
echo "Windows build: $((SECONDS - start)) s"

# MUZORAMA_TEST_CODE_PAGE lets the tests see that Wine really took the code page asked for.
for run in "ru_RU.UTF-8 1251" "en_US.UTF-8 1252"; do
    read -r name page <<<"$run"
    start=$SECONDS
    LC_ALL=$name MUZORAMA_TEST_CODE_PAGE=$page ctest --preset win --parallel "$jobs"
    echo "Windows tests under Wine, code page $page: $((SECONDS - start)) s"
done
