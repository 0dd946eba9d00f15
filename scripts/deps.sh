# Sourced by the other scripts: installs Debian packages that are missing.
# As root they are installed with apt-get; otherwise the command to run is printed.

need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        apt-get update -q >/dev/null &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null ||
            { echo "apt-get failed" >&2; exit 1; }
    else
        echo "Missing packages. Run:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

# To build and test. qt6-translations-l10n holds the toolkit's Russian texts (the folder dialog);
# libfuse3-dev builds stallfs, the tests' own share (without it those tests are left out).
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libgtest-dev
    libgmock-dev libbenchmark-dev libjpeg-dev fonts-liberation qt6-translations-l10n libfuse3-dev)
# What the tests run besides the build: xdg-utils for the launcher, mpv and lame for the
# real-player test, a display with a session bus and the accessibility bus for the screen
# reader's test, fusefat and dosfstools for the saves on a FAT disk, fuse3 (fusermount3) to
# mount stallfs. Tests never install anything themselves.
TEST_PACKAGES=(xdg-utils mpv lame xvfb dbus-x11 at-spi2-core python3-pyatspi fusefat dosfstools fuse3)
# To run and play on a bare desktop: the window's font and the dialog's Russian texts; xdg-open,
# and the MIME data without which xdg-open takes a playlist for text and opens an editor.
RUN_PACKAGES=(fonts-liberation qt6-translations-l10n xdg-utils libfile-mimeinfo-perl)

# The Windows build under Wine: the cross compiler, GoogleTest's sources, Wine with its own
# fonts (the window's MS Sans Serif), a display for the window tests, the Russian locale, and
# Python for the generator of the window's control table.
WINDOWS_PACKAGES=(cmake ninja-build python3 g++-mingw-w64-x86-64 googletest wine wine64 fonts-wine xvfb locales)

# Makes sure a locale such as ru_RU.UTF-8 exists: Wine takes its ANSI code page from it.
need_locale() {
    local name=$1
    local pattern=${name/.UTF-8/\\.utf-\\?8}
    locale -a 2>/dev/null | grep -qix "$pattern" && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Generating the $name locale"
        sed -i "s/^# *\($name UTF-8\)/\1/" /etc/locale.gen
        grep -q "^$name UTF-8" /etc/locale.gen || echo "$name UTF-8" >>/etc/locale.gen
        locale-gen >/dev/null
    else
        echo "The $name locale is missing. Run:" >&2
        echo "  sudo sh -c \"echo '$name UTF-8' >> /etc/locale.gen && locale-gen\"" >&2
        exit 1
    fi
}
