#!/usr/bin/env bash
# The Windows program under Wine, closed during a scan of the tests' own share (stallfs,
# reached through Z:): a slow share (slow), a listing that hangs (listingHangs), a share that
# stopped answering (shareStops); idle closes after the scan, for Wine's own time to end a
# program. The process must end within 5 s (the goal is 1 s; the time is printed) while the
# share still hangs, and nothing in its folder may change. It drives the real program of the
# release build with the mouse and keys (xdotool), as a user would.
#
#   tests/ui/win32/share.sh [RUN...]      default: every run
#
# LIMIT_MS moves the 5 s bound (to see how long a close takes); MUZORAMA_JOBS sets the build's
# jobs.
set -euo pipefail
cd "$(dirname "$0")/../../.."
. scripts/deps.sh
. scripts/wine.sh
need_packages "${WINDOWS_PACKAGES[@]}" "${BUILD_PACKAGES[@]}" fuse3 xdotool
need_locale ru_RU.UTF-8

root=$PWD
out=$root/build/win-share
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(idle slow listingHangs shareStops)
mkdir -p "$out"

scripts/windows-package.sh >/dev/null
exe=$root/build/win-release/stage/muzorama.exe
cmake --preset dev >/dev/null
cmake --build build/dev --target stallfs >/dev/null
stallfs=$root/build/dev/tests/support/stallfs/stallfs
x86_64-w64-mingw32-gcc-posix -municode -O2 -Wall -Wextra -o "$out/where.exe" scripts/windows-drive/where.c

export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=ru_RU.UTF-8
say() { printf '%s\n' "$*" >&2; }
where() { wine "$out/where.exe" "$@" 2>/dev/null | tr -d '\r'; }

fs_pid= program_pid= mnt=
# Nothing stays held, mounted or running, whatever way a run ends.
clean_up() {
    if [ -n "$fs_pid" ] && [ -n "${FS[1]:-}" ]; then
        echo release >&"${FS[1]}" 2>/dev/null || true
    fi
    if [ -n "$program_pid" ]; then
        kill -9 "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
        program_pid=
    fi
    if [ -n "$mnt" ]; then
        umount -l "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt" 2>/dev/null || true
        mnt=
    fi
    if [ -n "$fs_pid" ]; then
        # The end of its commands ends it (bash forgets the pipe once it has ended).
        [ -z "${FS[1]:-}" ] || eval "exec ${FS[1]}>&-"
        wait "$fs_pid" 2>/dev/null || true
        fs_pid=
    fi
}
trap 'clean_up; stop_wine_and_display' EXIT
start_display 1280x1024 "$out/xvfb.log"
[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1
wineboot </dev/null >/dev/null 2>&1
link_wine_fonts
use_wine_desktop 1280x1024

# What a save would change: every file of the program folder, its bytes and its time.
snapshot() { (cd "$1" && find . -type f -printf '%p %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
# The next line stallfs says, "held" lines noted; "" after SECONDS.
held_seen=
fs_line() {
    local line
    while IFS= read -r -t "$1" line <&"${FS[0]}"; do
        case $line in
        held\ *) held_seen+="${line#held } " ;;
        *) printf '%s\n' "$line"; return ;;
        esac
    done
}
fs_command() { echo "$1" >&"${FS[1]}"; [ "$(fs_line 10)" = ok ] || { say "stallfs refused: $1"; return 1; }; }
wait_held() {
    local i line
    for i in $(seq 100); do
        [[ " $held_seen" == *" $1 "* ]] && return 0
        if IFS= read -r -t 0.1 line <&"${FS[0]}" && [[ $line == held\ * ]]; then
            held_seen+="${line#held } "
        fi
    done
    return 1
}

failures=0
limit=${LIMIT_MS:-5000} # how long a close may take to end the process
run_one() {
    local run=$1 delay=0 block= hang= dir
    case $run in
    idle) ;; # the scan over before the close: how long Wine takes to end a program
    slow) delay=20 ;;
    listingHangs) block=/music/b ;;
    shareStops) hang=/music ;;
    *) say "unknown run $run"; return 1 ;;
    esac
    dir=$out/$run
    rm -rf "$dir"
    mkdir -p "$dir/src" "$dir/mnt" "$dir/program/ini"
    local folder track
    for folder in $(seq 0 39); do
        local side=a
        [ $((folder % 4)) -ne 0 ] || side=b
        mkdir -p "$dir/src/music/$side/$folder"
        for track in 0 1 2 3 4; do : >"$dir/src/music/$side/$folder/$track.mp3"; done
    done
    cp "$exe" "$dir/program/"
    printf '%s\r\n' "$(winepath -w "$dir/mnt/music" 2>/dev/null)" | iconv -f UTF-8 -t CP1251 >"$dir/program/ini/path.ini"
    printf 'Live\r\n' >"$dir/program/ini/iskl.ini"
    printf 'C:\\old\\1.mp3\r\nC:\\old\\2.mp3\r\n' >"$dir/program/ini/alllist.ini"
    printf '10\r\n' >"$dir/program/ini/colvo.ini"
    snapshot "$dir/program" >"$dir/before"

    held_seen=
    coproc FS { exec "$stallfs" --control --delay-ms "$delay" "$dir/src" "$dir/mnt"; }
    fs_pid=$FS_PID
    [ "$(fs_line 10)" = mounted ] || { say "$run: stallfs did not mount"; return 1; }
    mnt=$dir/mnt

    (cd "$dir/program" && exec wine muzorama.exe >"$dir/program.log" 2>&1) &
    program_pid=$!
    where wait TForm1 30 >/dev/null || { say "$run: the window did not open"; return 1; }
    sleep 1
    [ -z "$block" ] || fs_command "block $block"
    [ -z "$hang" ] || fs_command "hang $hang"
    # shellcheck disable=SC2046
    xdotool mousemove $(where point TForm1 997 92) click 1 # Button1, the scan
    if [ -n "$block$hang" ]; then
        wait_held "$block$hang" || { say "$run: the scan never reached the share"; return 1; }
    elif [ "$run" = idle ]; then
        sleep 2
    else
        sleep 0.3
    fi
    local t0 ms ended=no
    t0=$(date +%s%N)
    xdotool key alt+F4
    for _ in $(seq $((limit / 10))); do
        if ! kill -0 "$program_pid" 2>/dev/null; then
            ended=yes
            break
        fi
        sleep 0.01
    done
    ms=$((($(date +%s%N) - t0) / 1000000))
    if [ $ended = yes ]; then
        wait "$program_pid" 2>/dev/null || true
        program_pid=
        say "$run: the process ended $ms ms after the close (the goal: within 1000 ms)"
    else
        say "$run: FAILED: the process was still there $ms ms after the close"
    fi
    clean_up
    snapshot "$dir/program" >"$dir/after"
    if ! cmp -s "$dir/before" "$dir/after"; then
        say "$run: FAILED: the program folder changed:"
        diff "$dir/before" "$dir/after" >&2 || true
        return 1
    fi
    [ $ended = yes ]
}

for run in "${runs[@]}"; do
    run_one "$run" || failures=$((failures + 1))
    clean_up
done
[ "$failures" -eq 0 ] || { say "$failures of ${#runs[@]} runs failed"; exit 1; }
say "all ${#runs[@]} runs passed"
