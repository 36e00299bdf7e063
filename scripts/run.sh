#!/usr/bin/env bash
# Builds velm and runs a check on FOLDER; with no folder, on a small demo tree
# made for the purpose, so that duplicates are found and listed.
# Usage: scripts/run.sh [FOLDER] [velm options...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j "$(nproc)" --target velm >/dev/null
velm="$top/build/cli/velm"

if [ $# -gt 0 ]; then
  folder="$1"; shift
  exec "$velm" "$@" "$folder"
fi

demo="$(mktemp -d /tmp/velm-demo.XXXXXX)"
mkdir -p "$demo/photos/2024" "$demo/photos/2025" "$demo/photos/.thumbs" "$demo/backup"
head -c 50000 /dev/urandom >"$demo/photos/2024/beach.jpg"
cp "$demo/photos/2024/beach.jpg" "$demo/photos/2025/beach copy.jpg"
cp "$demo/photos/2024/beach.jpg" "$demo/backup/BEACH.JPG"
head -c 50000 /dev/urandom >"$demo/photos/2024/dunes.jpg"   # same size, other picture
head -c 8000 /dev/urandom >"$demo/photos/2025/cat.png"
cp "$demo/photos/2025/cat.png" "$demo/backup/cat.png"
cp "$demo/photos/2025/cat.png" "$demo/photos/.thumbs/cat.png"   # hidden: never a candidate
echo "notes" >"$demo/photos/notes.txt"; cp "$demo/photos/notes.txt" "$demo/backup/notes.txt"  # not an image
echo "Demo tree: $demo"
(cd "$demo" && find . -type f | sort | sed 's/^/  /')
echo "Duplicates found (each set's first file in size-then-path order is kept, the rest are copies):"
"$velm" "$demo"
