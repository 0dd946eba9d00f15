#!/usr/bin/env bash
# Uses the Windows program as a user would, under Wine, and photographs every step: the real
# muzorama.exe from the download, unpacked into a program folder with a Cyrillic name, driven
# with the mouse and the keyboard (xdotool) at the design's positions, with a stand-in that
# Windows opens .m3u and .htm files with. It scans a tree with Cyrillic, upper-case, hidden and
# linked folders, saves, generates, shows a bad count, the About window, the folder dialog,
# the help page there and missing, a missing folder, an empty library, and finally launches and
# ends.
#
#   scripts/windows-drive.sh [RUN...]
#
# Runs (default: all): ru (code page 1251), en (code page 1252), enlatin (1252 with Latin
# names only, for the window alone), ru144 (1251 at 144 dpi: the window and the About window),
# long (1252, a program folder of over 300 characters under one named %PATH%: scan, save,
# generate and launch). Screenshots and a log go to build/win-drive/RUN/; LOOK at
# them: every text must fit its control. The script stops at the first step that goes wrong.
# Not part of CI: it takes a minute or two and wants a person to look at the pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/wine.sh
need_packages "${WINDOWS_PACKAGES[@]}" xdotool imagemagick unzip
need_locale ru_RU.UTF-8
need_locale en_US.UTF-8

root=$PWD
out=$root/build/win-drive
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(ru en enlatin ru144 long)
desktop=1920x1200

scripts/windows-package.sh >/dev/null
zip=$(ls -t build/win/muzorama-*-win64.zip | head -n1)
mkdir -p "$out"
x86_64-w64-mingw32-gcc-posix -municode -O2 -Wall -Wextra -o "$out/where.exe" scripts/windows-drive/where.c

export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap stop_wine_and_display EXIT
start_display "$desktop" "$out/xvfb.log"

say() { printf '%s\n' "$*" >&2; }
fail() {
    say "FAILED: $*"
    shot failed
    wineserver -k 2>/dev/null || true
    # Each run is a subshell of its own: the next one starts afresh.
    exit 1
}
where() { wine "$out/where.exe" "$@" 2>/dev/null | tr -d '\r'; }
winpath() { winepath -w "$1" 2>/dev/null; }
# The same through Wine's drive Z: (the root), for a path past MAX_PATH, where winepath cuts it.
zpath() { printf 'Z:%s\n' "$1" | tr / '\\'; }
step=0
shot() {
    step=$((step + 1))
    local file
    file=$(printf '%s/%02d-%s.png' "$run_dir" "$step" "$1")
    import -window root "$file"
    say "  screenshot $file"
}
# A click at a point of the design's client area of the window class.
click() {
    local cls=$1 x=$2 y=$3 point
    point=$(where point "$cls" "$x" "$y") || fail "no $cls to click"
    # shellcheck disable=SC2086
    xdotool mousemove $point click 1
    sleep 0.4
}
# Chooses an item of the main window's menu bar from the keyboard, as F10 starts it (menus
# belong to their process, so no other program can tell where the items are).
choose_menu() {
    click TForm1 $LISTBOX1
    if [ "$1" = 0 ]; then
        key F10 Return
    else
        key F10 Right Return
    fi
    sleep 0.4
}
key() {
    xdotool key --delay 60 "$@"
    sleep 0.3
}
# Replaces the text of the edit at the design's point with what is typed.
type_into() {
    click TForm1 "$2" "$3"
    key End shift+Home BackSpace
    xdotool type --delay 40 "$1"
    sleep 0.3
}
# The text of the control at a design point of the main window, when it has settled.
settled_text() {
    local last= now i
    for i in $(seq 1 100); do
        now=$(where text TForm1 "$1" "$2" || true)
        if [ -n "$now" ] && [ "$now" = "$last" ]; then
            printf '%s\n' "$now"
            return
        fi
        last=$now
        sleep 0.3
    done
    printf '%s\n' "$now"
}
expect_box() {
    local want=$1 got i
    for i in $(seq 1 30); do
        got=$(where box || true)
        [ -n "$got" ] && break
        sleep 0.2
    done
    grep -qF -- "$want" <<<"$got" || fail "expected a box saying '$want', got: $got"
    say "  box: $(tr '\n' '|' <<<"$got")"
}
lines_of() { tr -d '\r' <"$1" | iconv -f CP1251 -t UTF-8; }
wait_for_file() {
    local i
    for i in $(seq 1 50); do
        [ -s "$1" ] && return 0
        sleep 0.2
    done
    fail "no $1"
}
# Launch with exit checked: the player gets the playlist and the program ends.
launch_and_end() {
    rm -f "$run_dir/opened/vibor.m3u"
    click TForm1 $CHECKBOX1
    click TForm1 $BUTTON5
    wait_for_file "$run_dir/opened/vibor.m3u"
    where gone TForm1 10 >/dev/null || fail "the program did not end after the launch"
    shot ended
}

# The design's points of the controls the drive uses (middle of each, at 96 dpi).
EDIT2="520 18" MEMO1="448 324" BUTTON3="988 340" BUTTON1="997 92" BUTTON2="996 132"
LABEL5="1000 182" LABEL7="1000 206" EDIT1="1060 402" CHECKBOX1="886 544" BITBTN1="984 436"
BUTTON5="1000 476" LISTBOX1="456 148" LISTBOX2="452 480" SPEEDBUTTON1="899 19"

# A .m3u and a .htm file open with a copy into opened/: the file the shell was given, as it was.
set_up_prefix() {
    local opened=$1 value command
    [ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    link_wine_fonts
    use_wine_desktop "$desktop"
    value='"'"$(winpath "$out/where.exe")"'" copy "%1" "'"$(winpath "$opened")"'"'
    command=$(printf '%s' "$value" | sed 's/\\/\\\\/g; s/"/\\"/g')
    cat >"$out/stand-in.reg" <<REG
REGEDIT4

[HKEY_CLASSES_ROOT\\.m3u]
@="Muzorama.StandIn"

[HKEY_CLASSES_ROOT\\.htm]
@="Muzorama.StandIn"

[HKEY_CLASSES_ROOT\\Muzorama.StandIn\\shell\\open\\command]
@="$command"
REG
    wine regedit /S "$(winpath "$out/stand-in.reg")" >/dev/null 2>&1
}

set_dpi() {
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    wineserver -k 2>/dev/null || true
    wineserver -w
}

# The tree: what the scan must find, and what it must leave. Its names are Cyrillic, or Latin
# for the run that looks at the window alone under another code page. must_keep gets the files the
# scan must keep, relative to the tree.
make_tree() {
    local tree=$1 elsewhere=$2 latin=$3 russian upper hidden dotted linked
    if [ "$latin" = yes ]; then
        russian="Russian music/Kino - Blood type.mp3" hidden="Hidden/quiet.Mp3" dotted=".dot/d.mp3"
        linked="Album/linked.mp3"
    else
        russian="Русская музыка/Кино - Группа крови.mp3" hidden="Скрытая/тихо.Mp3" dotted=".точка/d.mp3"
        linked="Альбом/по ссылке.mp3"
    fi
    upper="UPPER/SONG.MP3"
    local link=Link
    [ "$latin" = yes ] || link=Ссылка
    must_keep=("$russian" "$upper" "$hidden" "$dotted" "$link/$linked")
    # Names 1251 has no letters for: the program finds them by their short names.
    local world=()
    [ "$latin" = yes ] || world=("Motörhead/Ace of Spades.mp3" "Sigur Rós/Hoppípolla.mp3" "Beyoncé - Halo.mp3"
        "Björk/Jóga.mp3" "Łódź/Tramwaj.mp3" "東京/夜.mp3" "Кино/Звезда по имени Солнце.mp3")
    must_keep+=("${world[@]}")
    local file
    for file in "$russian" "$upper" "$hidden" "$dotted" "${world[@]}" "noscan/e.mp3" "cover.jpg" "notes.mp3.bak"; do
        mkdir -p "$tree/$(dirname "$file")"
        : >"$tree/$file"
    done
    mkdir -p "$elsewhere/$(dirname "$linked")"
    : >"$elsewhere/$linked"
    ln -sfn "$elsewhere" "$tree/$link"
    wine attrib +h "$(winpath "$tree/$(dirname "$hidden")")" >/dev/null 2>&1 || true
}

drive() {
    local run=$1 lc dpi latin=no
    case $run in
    ru) lc=ru_RU.UTF-8 dpi=96 ;;
    en) lc=en_US.UTF-8 dpi=96 ;;
    enlatin) lc=en_US.UTF-8 dpi=96 latin=yes ;;
    ru144) lc=ru_RU.UTF-8 dpi=144 ;;
    long) lc=en_US.UTF-8 dpi=96 ;;
    *) say "unknown run $run"; exit 2 ;;
    esac
    run_dir=$out/$run
    step=0
    rm -rf "$run_dir"
    mkdir -p "$run_dir/opened"
    local program="$run_dir/Программа Музорама" tree="$run_dir/Музыка" elsewhere="$run_dir/Где-то ещё"
    if [ "$latin" = yes ]; then
        program="$run_dir/Muzorama program" tree="$run_dir/Music" elsewhere="$run_dir/Elsewhere"
    fi
    if [ "$run" = long ]; then
        program="$run_dir/%PATH%"
        # Characters of the Windows path: "Z:" and the path, in UTF-16.
        while [ $(($(printf 'Z:%s' "$program" | iconv -f UTF-8 -t UTF-16LE | wc -c) / 2)) -le 300 ]; do
            program="$program/Программа Музорама"
        done
    fi
    mkdir -p "$program"
    unzip -q "$zip" -d "$program"
    make_tree "$tree" "$elsewhere" "$latin"
    say "== $run: LC_ALL=$lc, $dpi dpi, program in $program"
    set_up_prefix "$run_dir/opened"
    set_dpi "$dpi"
    export LC_ALL=$lc
    # The folder as the user saved it last time, in the program's text.
    mkdir -p "$program/ini"
    printf '%s\r\n' "$(winpath "$tree")" | iconv -f UTF-8 -t CP1251 >"$program/ini/path.ini"

    (cd "$program" && wine muzorama.exe >"$run_dir/program.log" 2>&1 &)
    where wait TForm1 30 >/dev/null || fail "the window did not open"
    sleep 1
    xdotool mousemove 5 5 click 1
    sleep 0.3
    shot started

    if [ "$run" = ru144 ]; then
        choose_menu 1
        where wait TForm2 >/dev/null || fail "no About window"
        sleep 0.5
        shot about
        key alt+F4
        click TForm1 $LISTBOX1
        key alt+F4
        where gone TForm1 10 >/dev/null || fail "the program did not end"
        return
    fi

    say "- exclusions, scan, save"
    click TForm1 $MEMO1
    xdotool type --delay 40 "noscan"
    click TForm1 $BUTTON3
    wait_for_file "$program/ini/iskl.ini"
    [ "$(lines_of "$program/ini/iskl.ini")" = noscan ] || fail "iskl.ini holds $(lines_of "$program/ini/iskl.ini")"
    click TForm1 $BUTTON1
    local found kept
    found=$(settled_text $LABEL5)
    kept=$(settled_text $LABEL7)
    shot scanned
    local songs=${#must_keep[@]}
    [ "$found" = $((songs + 1)) ] && [ "$kept" = "$songs" ] ||
        fail "Search shows '$found' ($((songs + 1)) expected), Scan '$kept' ($songs expected)"
    [ "$(where count TForm1 $LISTBOX1)" = "$songs" ] || fail "ListBox1 does not hold $songs rows"
    click TForm1 $BUTTON2
    wait_for_file "$program/ini/alllist.ini"
    # Every entry, read in 1251, names one of the songs to keep for Windows (Wine's file index
    # is the inode), and each of them is there.
    local expected opened
    expected=$(for file in "${must_keep[@]}"; do stat -L -c %i "$tree/$file"; done | sort)
    opened=$(where opens "$(zpath "$program/ini/alllist.ini")" 1251) ||
        fail "alllist.ini names files Windows does not open: $(grep missing <<<"$opened")"
    [ "$(sort <<<"$opened")" = "$expected" ] || fail "alllist.ini holds: $(lines_of "$program/ini/alllist.ini")"
    say "  found $found, kept $kept; every entry of alllist.ini opens"

    say "- generate 5 songs, staying open"
    type_into 5 $EDIT1
    click TForm1 $CHECKBOX1
    click TForm1 $BITBTN1
    wait_for_file "$run_dir/opened/vibor.m3u"
    sleep 0.5
    shot generated
    [ "$(lines_of "$run_dir/opened/vibor.m3u" | wc -l)" = 5 ] || fail "the opened playlist does not hold 5 songs"
    [ "$(where count TForm1 $LISTBOX2)" = 5 ] || fail "ListBox2 does not hold 5 rows"
    [ "$(lines_of "$program/ini/colvo.ini")" = 5 ] || fail "colvo.ini holds $(lines_of "$program/ini/colvo.ini")"
    # Read in the system's code page, as a player reads it, every song opens.
    opened=$(where opens "$(winpath "$run_dir/opened/vibor.m3u")" acp) ||
        fail "songs of vibor.m3u that a player cannot open: $(grep missing <<<"$opened")"
    say "  every song of vibor.m3u opens in the system's code page"

    if [ "$run" = long ]; then
        say "- launch and end, from the long folder"
        launch_and_end
        return
    fi

    say "- a bad count"
    type_into x $EDIT1
    click TForm1 $BITBTN1
    expect_box "'x' is not a valid integer value."
    shot bad-count
    key Return

    say "- the About window"
    choose_menu 1
    where wait TForm2 >/dev/null || fail "no About window"
    sleep 0.5
    shot about
    key alt+F4
    where gone TForm2 5 >/dev/null || fail "the About window did not close"

    say "- the folder dialog, cancelled"
    local folder_before
    folder_before=$(where text TForm1 $EDIT2)
    click TForm1 $SPEEDBUTTON1
    expect_box "Select Folder"
    sleep 0.5
    shot folder-dialog
    key Escape
    sleep 0.5
    [ "$(where text TForm1 $EDIT2)" = "$folder_before" ] || fail "cancelling the dialog changed the folder"

    say "- help there, then missing"
    choose_menu 0
    wait_for_file "$run_dir/opened/Read_me.htm"
    rm "$program/Read_me.htm"
    choose_menu 0
    expect_box "Нет файла Read_me.htm"
    shot help-missing
    key Return

    say "- a folder that is not there: named, and the library stays"
    type_into 'C:\nothing here' $EDIT2
    click TForm1 $BUTTON1
    expect_box 'Не удалось открыть папку "C:\nothing here"'
    shot missing-folder
    key Return
    [ "$(where count TForm1 $LISTBOX1)" != 0 ] || fail "the library went with a folder that is not there"

    say "- an empty library"
    mkdir -p "$run_dir/empty"
    type_into "$(zpath "$run_dir/empty")" $EDIT2
    click TForm1 $BUTTON1
    sleep 1
    [ "$(where count TForm1 $LISTBOX1)" = 0 ] || fail "the library is not empty"
    type_into 5 $EDIT1
    click TForm1 $BITBTN1
    expect_box "List index out of bounds (0)"
    shot empty-library
    key Return

    say "- launch and end"
    launch_and_end
}

failed=()
for run in "${runs[@]}"; do
    set +e
    (
        set -e
        drive "$run"
    )
    status=$?
    set -e
    [ $status -eq 0 ] || failed+=("$run")
done
say "The screenshots are in $out/<run>/."
if [ ${#failed[@]} -gt 0 ]; then
    say "Runs that went wrong: ${failed[*]}"
    exit 1
fi
say "Every run went as expected."
