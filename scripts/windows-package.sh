#!/usr/bin/env bash
# Makes the Windows download, build/win/muzorama-<version>-win64.zip: the program, one static
# muzorama.exe, and its help page. Unpacking it into a folder the user owns is the whole
# installation. Cross-built with MinGW-w64 in build/win-release; needs no Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake ninja-build g++-mingw-w64-x86-64

root=$PWD
build=$root/build/win-release # the preset's
stage=$build/stage
version=$(sed -n 's/^project(Muzorama VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=$root/build/win/muzorama-$version-win64.zip

cmake --preset win-release >/dev/null
cmake --build --preset win-release --parallel "${MUZORAMA_JOBS:-$(nproc)}"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" --strip >/dev/null

# What the download promises: one program that needs nothing beside it but Windows itself.
exe=$stage/muzorama.exe
allowed='^(KERNEL32|USER32|GDI32|SHELL32|ole32|OLEAUT32|OLEACC|COMCTL32|bcrypt|msvcrt)\.dll$'
foreign=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | grep -viE "$allowed" || true)
if [ -n "$foreign" ]; then
    echo "muzorama.exe needs DLLs that Windows does not have: $foreign" >&2
    exit 1
fi
size=$(stat -c %s "$exe")
if [ "$size" -ge $((2 * 1024 * 1024)) ]; then
    echo "muzorama.exe is $size bytes, over 2 MB" >&2
    exit 1
fi

mkdir -p "$(dirname "$zip")"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip muzorama.exe Read_me.htm)
echo "$zip: muzorama.exe ($((size / 1024)) KiB) and Read_me.htm"
