# Sourced by the Windows scripts: a display of their own and a Wine desktop in it.

display_pid=
# Starts once more a program that Wine ended before it ran, as for the tests.
wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/wine-run.sh

# Starts Xvfb on the first free display number with a screen of SIZE (e.g. 1920x1200) and
# exports DISPLAY; its messages go to LOG.
start_display() {
    local size=$1 log=$2 number fd
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp >"$log" 2>&1 &
    display_pid=$!
    if ! read -r -t 10 number <&"$fd"; then
        echo "Xvfb did not start (see $log)" >&2
        exit 1
    fi
    exec {fd}<&-
    export DISPLAY=:$number
}

# Wine's own fonts (fonts-wine: MS Sans Serif, Tahoma, the system fonts) in the prefix's
# Fonts folder, where Wine looks for them; Debian's wineboot leaves that folder empty.
link_wine_fonts() {
    local fonts=$WINEPREFIX/drive_c/windows/Fonts
    mkdir -p "$fonts"
    ln -sf /usr/share/wine/fonts/* "$fonts/"
}

# Every window of the prefix in one desktop of SIZE drawn by Wine itself: no window manager
# to wait for, title bars as Windows draws them, and the focus Wine's own.
use_wine_desktop() {
    local size=$1
    "$wine_run" wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    "$wine_run" wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$size" /f >/dev/null 2>&1
}

# Ends the prefix's Wine and the display started above.
stop_wine_and_display() {
    wineserver -k 2>/dev/null || true
    if [ -n "$display_pid" ]; then
        kill "$display_pid" 2>/dev/null || true
        display_pid=
    fi
}
