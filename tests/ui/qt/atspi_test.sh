#!/usr/bin/env bash
# Starts the real program under Xvfb with a session bus and the accessibility bus of its own,
# over a library of a million rows and a music folder to scan, and reads it with atspi_test.py.
# Exits 77 (skipped) only when the packages it needs are not installed.
# Arguments: the program, the reader script.
set -euo pipefail
program=$1
reader=$2

skip() {
    echo "SKIP: $1 (scripts/test.sh installs it)"
    exit 77
}
command -v Xvfb >/dev/null || skip "no Xvfb (xvfb)"
command -v dbus-run-session >/dev/null || skip "no dbus-run-session (dbus)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "no accessibility bus (at-spi2-core)"
# Debian's pyatspi is for Debian's own Python.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3) || skip "no python3"
"$python" -c 'import pyatspi' 2>/dev/null || skip "no pyatspi (python3-pyatspi)"

work=$(mktemp -d)
display_pid=
cleanup() {
    [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The program keeps its settings beside itself: a copy of its own in a folder of the test's.
mkdir -p "$work/program/ini" "$work/music/NoScan"
cp "$program" "$work/program/muzorama"
"$python" - "$work/program/ini/alllist.ini" <<'EOF'
import sys
with open(sys.argv[1], 'w') as f:
    f.write(''.join('/music/%07d.mp3\r\n' % i for i in range(1000000)))
EOF
for i in $(seq 1 12); do : >"$work/music/song$i.mp3"; done
: >"$work/music/NoScan/a.mp3"
: >"$work/music/NoScan/b.mp3"
printf '%s\r\n' "$work/music" >"$work/program/ini/path.ini"
printf 'noscan\r\n' >"$work/program/ini/iskl.ini"

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
display_pid=$!
read -r -t 10 number <&"$fd" || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
exec {fd}<&-

export DISPLAY=:$number QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
# The session bus starts the accessibility bus when the program first asks for it.
dbus-run-session -- bash -c '
    "$1/program/muzorama" >"$1/program.log" 2>&1 &
    pid=$!
    "$2" "$3" muzorama /music/0000000.mp3 /music/0999999.mp3 14 12
    result=$?
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    [ $result -eq 0 ] || cat "$1/program.log"
    exit $result
' bash "$work" "$python" "$reader"
