#!/usr/bin/env bash
# Makes the demo tree of velm in the folder given (created if missing):
# pictures and their copies, a backup folder, a picture of the same size
# with other bytes, a hidden copy and a text file (never candidates).
#
#   photos/2024/beach.jpg, photos/2025/beach copy.jpg, backup/BEACH.JPG    equal
#   photos/2025/cat.png, backup/cat.png                                     equal
#   photos/2024/dunes.jpg (the size of beach.jpg), photos/.thumbs/cat.png,
#   photos/notes.txt, backup/notes.txt                                      not listed
set -euo pipefail
demo="$1"
mkdir -p "$demo/photos/2024" "$demo/photos/2025" "$demo/photos/.thumbs" "$demo/backup"
head -c 50000 /dev/urandom >"$demo/photos/2024/beach.jpg"
cp "$demo/photos/2024/beach.jpg" "$demo/photos/2025/beach copy.jpg"
cp "$demo/photos/2024/beach.jpg" "$demo/backup/BEACH.JPG"
head -c 50000 /dev/urandom >"$demo/photos/2024/dunes.jpg"   # same size, other picture
head -c 8000 /dev/urandom >"$demo/photos/2025/cat.png"
cp "$demo/photos/2025/cat.png" "$demo/backup/cat.png"
cp "$demo/photos/2025/cat.png" "$demo/photos/.thumbs/cat.png"   # hidden: never a candidate
echo "notes" >"$demo/photos/notes.txt"; cp "$demo/photos/notes.txt" "$demo/backup/notes.txt"  # not an image
