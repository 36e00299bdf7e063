#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: scripts/deps.sh [--windows] [PACKAGE...]
#   The build's own list is always included; --windows adds what the 32-bit
#   Windows build and its tests under wine need.
set -euo pipefail
windows=false
if [ "${1:-}" = "--windows" ]; then
  windows=true
  shift
fi
# qt6-base-dev: the desktop program (Qt 6 Widgets, Test, the offscreen platform);
# fonts-ipafont-gothic: IPA P Gothic, which stands in for the windows' "ＭＳ Ｐゴシック";
# qt6-translations-l10n: Qt's own Japanese texts (the file dialogs, the boxes' buttons).
# The desktop program's test on a real X server: xvfb, openbox, libxtst-dev (synthetic
# input), x11-utils (xprop, xwininfo, to look at the windows by hand).
# clang, libclang-rt-14-dev: the fuzz programs (scripts/fuzz.sh, libFuzzer).
# The Windows build (scripts/test_win32.sh): mingw-w64 for i686 with posix
# threads, GoogleTest's sources, and wine with its 32-bit part (i386);
# python3 makes the Windows program's pictures; fonts-wine (the title bars'
# marlett.ttf) and imagemagick (BMP to PNG) its screenshots; nsis (makensis) the setup
# program, which the tests install and remove under wine.
packages=(cmake g++ make libgtest-dev qt6-base-dev fonts-ipafont-gothic qt6-translations-l10n
  xvfb openbox libxtst-dev x11-utils clang libclang-rt-14-dev "$@")
# velm's JSON output (nlohmann-json3-dev) and command line (libcli11-dev); the icon's PNGs
# (librsvg2-bin); the package and its checks: dpkg-dev (dpkg-shlibdeps), desktop-file-utils,
# appstream, man-db, lintian, zsh (the zsh completion parsed); the desktop program on a Wayland
# session (qt6-wayland, which the package recommends) and its test on a headless compositor
# (weston).
packages+=(nlohmann-json3-dev libcli11-dev librsvg2-bin dpkg-dev desktop-file-utils appstream
  man-db lintian zsh qt6-wayland weston)
# The review window: Qt's lrelease for its English texts (qt6-l10n-tools), Qt's TIFF
# reader for its thumbnails (qt6-image-formats-plugins); its test on the X server
# lists the trash with gio, which needs gvfs's trash and a session bus (gvfs, dbus).
packages+=(qt6-l10n-tools qt6-image-formats-plugins gvfs dbus)
# The actions' tests: btrfs and XFS made on loop devices for shared data (btrfs-progs,
# xfsprogs), and gio (libglib2.0-bin) to read the trash as a desktop does.
packages+=(btrfs-progs xfsprogs libglib2.0-bin)
$windows && packages+=(g++-mingw-w64-i686-posix googletest wine wine32:i386 locales python3
  fonts-wine imagemagick nsis)
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)

fresh=false
if $windows && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture (for wine32)" >&2
  "${sudo[@]}" dpkg --add-architecture i386
  "${apt[@]}" update -qq
  fresh=true
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  $fresh || "${apt[@]}" update -qq
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Japanese locale, under which wine's ANSI code page is 932 (Shift-JIS).
if $windows && ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
  echo "Generating the locale ja_JP.UTF-8" >&2
  "${sudo[@]}" localedef -i ja_JP -c -f UTF-8 ja_JP.UTF-8
fi
