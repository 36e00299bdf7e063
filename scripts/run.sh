#!/usr/bin/env bash
# Builds and starts Vellomat.
#
#   scripts/run.sh                      the desktop program (needs a display);
#                                       without one, says so and runs the velm demo
#   scripts/run.sh --cli [FOLDER] [velm options...]
#   scripts/run.sh FOLDER [velm options...]
#                                       velm, the console tool, on FOLDER; with no
#                                       folder, on a small demo tree made for it
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
velm="$top/build/cli/velm"

velm_demo() {
  cmake --build "$top/build" -j "$(nproc)" --target velm >/dev/null
  if [ $# -gt 0 ]; then
    folder="$1"; shift
    exec "$velm" "$@" "$folder"
  fi
  demo="$(mktemp -d /tmp/velm-demo.XXXXXX)"
  bash "$top/scripts/demo_tree.sh" "$demo"
  echo "Demo tree: $demo"
  (cd "$demo" && find . -type f | sort | sed 's/^/  /')
  echo "Duplicates found, set by set (the kept file first, then its copies):"
  "$velm" --format groups "$demo"
}

if [ "${1:-}" = "--cli" ]; then
  shift
  velm_demo "$@"
elif [ $# -gt 0 ]; then
  velm_demo "$@"   # the desktop program takes no arguments: a folder is for velm
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  cmake --build "$top/build" -j "$(nproc)" --target vellomat >/dev/null
  exec "$top/build/app/vellomat"
else
  cat >&2 <<'NOTE'
No display: the desktop program (build/app/vellomat) needs one (X11 or Wayland).
To check a folder from the console, use velm instead:
    bash scripts/run.sh --cli FOLDER [velm options]    (velm --help lists them)
    build/cli/velm [--reference DIR] [--mask] [--delete] [--result FILE] FOLDER
Running the velm demo now.

NOTE
  velm_demo
fi
