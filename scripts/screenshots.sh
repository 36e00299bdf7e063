#!/usr/bin/env bash
# Renders the main window and the settings dialog to docs/screenshots/*.png,
# on Qt's offscreen platform (no display needed), with the Japanese font; then
# the folder chooser and the completion message of the real program, on a
# private X server with a window manager (Xvfb and openbox, started and ended
# by vellomat_x11_screenshots); then the Windows program's windows under wine
# (scripts/screenshots_win32.sh, in build-win32).
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target vellomat_screenshots vellomat_x11_screenshots \
  vellomat_review_screenshots >/dev/null
runtime="$(mktemp -d /tmp/vellomat-shots.XXXXXX)"   # mode 0700, for the guard's lock
trap 'rm -rf "$runtime"' EXIT
mkdir -p "$top/docs/screenshots"
XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen \
  "$build/app/vellomat_screenshots" "$top/docs/screenshots"
# The review window with generated photographs, in Japanese and in English.
for lang in ja_JP.UTF-8 en_US.UTF-8; do
  XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen LANG="$lang" \
    "$build/tests/app/vellomat_review_screenshots" "$top/docs/screenshots" >/dev/null
done
"$build/tests/x11/vellomat_x11_screenshots" "$build/app/vellomat" "$top/docs/screenshots"
bash "$top/scripts/screenshots_win32.sh" >/dev/null
ls -l "$top/docs/screenshots"
