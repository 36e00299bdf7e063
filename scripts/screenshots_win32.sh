#!/usr/bin/env bash
# Renders the Windows program's windows to docs/screenshots/windows-*.png:
# Vellomat.exe under wine, in a virtual desktop (wine explorer /desktop) on a
# private X server (Xvfb, started and ended here), in a fresh 32-bit prefix
# with the Japanese code page. "ＭＳ Ｐゴシック" is mapped to IPA P Gothic (without
# that wine takes the fixed-pitch IPA Gothic), and the title bars' symbols
# come from fonts-wine's marlett.ttf. ImageMagick turns the BMP files of
# vellomat_win32_screenshots.exe into PNG.
# Usage: scripts/screenshots_win32.sh [BUILD_DIR]   (default: build-win32)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build-win32}"
bash "$top/scripts/deps.sh" --windows
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVELM_DESKTOP=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target Vellomat vellomat_win32_screenshots >/dev/null

work="$(mktemp -d /tmp/vellomat-wine-shots.XXXXXX)"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WAYLAND_DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko set-up in the new prefix
export LC_ALL=ja_JP.UTF-8                  # ANSI code page 932
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
export DISPLAY=":$n"
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  timeout 20 wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
timeout 20 bash -c "until [ -e /tmp/.X11-unix/X$n ]; do sleep 0.1; done"

win() { timeout "${limit:-60}" wine "$@"; }
winpath() { local p="${1//\//\\}"; printf 'Z:%s' "$p"; }
limit=120 win reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
  /v 'ＭＳ Ｐゴシック' /t REG_SZ /d IPAPGothic /f >/dev/null
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
timeout 20 wineserver -k || true   # the next start reads the fonts anew

# A folder as a user's might look, where the program starts and its
# file-open dialog opens.
photos="$WINEPREFIX/drive_c/users/Public/写真"
mkdir -p "$photos/2024" "$photos/2025" "$photos/バックアップ"
head -c 40000 /dev/zero | tr '\0' 'a' >"$photos/海.jpg"
cp "$photos/海.jpg" "$photos/海 のコピー.jpg"
head -c 9000 /dev/zero | tr '\0' 'b' >"$photos/猫.png"
echo "メモ" >"$photos/メモ.txt"
# The program where a user would have it: its result file is proposed beside it.
mkdir -p "$WINEPREFIX/drive_c/Program Files/Vellomat" "$work/shots"
cp "$build/app/Vellomat.exe" "$WINEPREFIX/drive_c/Program Files/Vellomat/"
(cd "$photos" && win explorer /desktop=Vellomat,640x480 \
  "$(winpath "$build/tests/win32/vellomat_win32_screenshots.exe")" \
  'C:\Program Files\Vellomat\Vellomat.exe' "$(winpath "$work/shots")")

mkdir -p "$top/docs/screenshots"
for name in windows-main-window windows-settings-dialog windows-file-dialog; do
  [ -s "$work/shots/$name.bmp" ] || { echo "screenshots_win32: no $name" >&2; exit 1; }
  convert "$work/shots/$name.bmp" -strip "$top/docs/screenshots/$name.png"
done
ls -l "$top"/docs/screenshots/windows-*.png
