#!/usr/bin/env bash
# The Debian package of a build (default build/, configured and built):
# made with cpack, unpacked into a scratch folder with dpkg-deb -x, its
# velm run on the demo tree, its desktop entry, AppStream data and manual
# pages checked with the tools that read them, velm's options the same
# in --help, the manual page and the bash and zsh completions, the copyright file (and
# lintian's errors), and
# the desktop program started on a headless Wayland compositor (weston) with
# no X server. Part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
fail() { echo "test_package: $*" >&2; exit 1; }

log="$(mktemp)"
(cd "$build" && cpack -G DEB) >"$log" 2>&1 || { cat "$log" >&2; fail "cpack failed"; }
rm -f "$log"
version="$(sed -n 's/^project(Vellomat VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="$build/vellomat_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb"

work="$(mktemp -d /tmp/velm-package.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$work/root"
root="$work/root"

echo "== the package's files and dependencies"
id="$(ls "$root/usr/share/metainfo")"
for f in usr/bin/velm usr/bin/vellomat usr/share/man/man1/velm.1.gz usr/share/man/man1/vellomat.1.gz \
  usr/share/applications/vellomat.desktop usr/share/bash-completion/completions/velm \
  usr/share/zsh/vendor-completions/_velm \
  usr/share/icons/hicolor/scalable/apps/vellomat.svg usr/share/doc/vellomat/changelog.gz \
  "usr/share/metainfo/$id"; do
  [ -f "$root/$f" ] || fail "$f is missing"
done
for size in 16 22 24 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/vellomat.png"
  # Width and height of the PNG header, as big-endian words.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$w $h" = "$size $size" ] || fail "the ${size}x$size icon is $w x $h"
done
depends="$(dpkg-deb -f "$deb" Depends)"
for d in fonts-ipafont-gothic qt6-translations-l10n libc6 libqt6widgets6; do
  grep -q "\(^\|, \)$d\( \|,\|$\)" <<<"$depends" || fail "$d is no dependency: $depends"
done
# Qt's Wayland platform (a Wayland session without Xwayland needs it) and
# the image readers for the review window's TIFF pictures.
recommends="$(dpkg-deb -f "$deb" Recommends)"
for r in qt6-wayland qt6-image-formats-plugins; do
  grep -q "\(^\|, \)$r\( \|,\|$\)" <<<"$recommends" || fail "$r is not recommended: $recommends"
done

echo "== the copyright file"
copyright="$root/usr/share/doc/vellomat/copyright"
[ -f "$copyright" ] || fail "no copyright file"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's machine-readable format"
grep -qx 'Files: \*' "$copyright" && grep -qx 'Copyright: [0-9]\{4\} The Vellomat authors' "$copyright" ||
  fail "the copyright file names no copyright of the whole"
# The stand-alone licence paragraph is LICENSE's grant, word for word.
awk 'prev == "" && $0 == "License: Expat" {on = 1; prev = $0; next}
  on && /^ / {sub(/^ /, ""); if ($0 == ".") $0 = ""; print; prev = $0; next}
  {on = 0; prev = $0}' "$copyright" >"$work/grant"
sed -n '/^Permission/,$p' LICENSE | cmp - "$work/grant" ||
  fail "the copyright file's licence is not LICENSE's"
grep -q '^Copyright (c) The Vellomat authors$' LICENSE || fail "LICENSE names no copyright holder"

lintian --fail-on error "$deb" >"$work/lintian" 2>&1 || fail "lintian: $(cat "$work/lintian")"
grep '^[EW]: ' "$work/lintian" || true   # warnings shown, not failed on

echo "== the unpacked velm on the demo tree"
velm="$root/usr/bin/velm"
"$velm" --version >"$work/version"
head -n 1 "$work/version" | grep -qx "velm $version" || fail "velm --version: $(cat "$work/version")"
grep -q '"ver0.15".* the release is '"$version"'\.$' "$work/version" ||
  fail "velm --version does not tell the window's label from the release: $(cat "$work/version")"
demo="$work/demo"
bash scripts/demo_tree.sh "$demo"
status=0
"$velm" --format groups "$demo" >"$work/groups" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "velm ended with $status: $(cat "$work/err")"
printf '%s\n' "$demo/backup/cat.png" "$demo/photos/2025/cat.png" "" \
  "$demo/backup/BEACH.JPG" "$demo/photos/2024/beach.jpg" "$demo/photos/2025/beach copy.jpg" "" |
  cmp - "$work/groups" || fail "the sets differ: $(cat "$work/groups")"
tail -n 1 "$work/err" | grep -qx "velm: 2 sets of equal files, 3 copies, 105.5 KiB in copies" ||
  fail "no summary: $(cat "$work/err")"
"$velm" --format json -q --reference "$demo/backup" "$demo/photos" >"$work/json"
python3 - "$work/json" "$demo" <<'PY' || fail "the JSON document: $(cat "$work/json")"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
demo = sys.argv[2]
kept = [[k["path"] for k in s["kept"] if k["reference"]] for s in doc["sets"]]
assert kept == [[demo + "/backup/cat.png"], [demo + "/backup/BEACH.JPG"]], kept
assert doc["summary"]["copies"] == 3 and doc["complete"], doc["summary"]
PY

echo "== desktop entry, AppStream data, manual pages"
desktop-file-validate "$root/usr/share/applications/vellomat.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id" >"$work/appstream" ||
  fail "appstreamcli: $(cat "$work/appstream")"
for page in velm vellomat; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" \
    >"$work/$page.txt" 2>"$work/$page.warnings"
  [ ! -s "$work/$page.warnings" ] || fail "man $page: $(cat "$work/$page.warnings")"
  grep -q "^NAME" "$work/$page.txt" || fail "man $page shows no page"
done

echo "== velm's options in --help, the manual page and the completion"
"$velm" --help | sed -n 's/^  \(-[^ ,]*\)\(, \(-[^ ]*\)\)\{0,1\} .*/\1 \3/p' | tr ' ' '\n' | sed '/^$/d' \
  >"$work/options"
[ "$(wc -l <"$work/options")" -ge 10 ] || fail "--help lists too few options: $(cat "$work/options")"
# Every option the command line takes is listed.
for o in $(grep -o 'add_\(flag\|option\)[a-z_]*("-[^"]\+"' cli/options.cpp | sed 's/.*("\(.*\)"/\1/' |
  tr ',' '\n'); do
  grep -qx -- "$o" "$work/options" || fail "--help does not list $o"
done
zcat "$root/usr/share/man/man1/velm.1.gz" | sed 's/\\-/-/g' >"$work/velm.1"
bash_completion="$root/usr/share/bash-completion/completions/velm"
zsh_completion="$root/usr/share/zsh/vendor-completions/_velm"
while read -r o; do
  grep -q -- "$o" "$work/velm.1" || fail "the manual page does not name $o"
  grep -q -- "$o" "$bash_completion" || fail "no bash completion of $o"
  grep -q -- "$o" "$zsh_completion" || fail "no zsh completion of $o"
done <"$work/options"
# What bash completes: an option, a value after "=", folders whose names hold blanks.
mkdir -p "$work/tree/My Photos" "$work/tree/My Scans" "$work/tree/Other"
complete_in_tree() {
  (cd "$work/tree" && bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _velm
    printf "%s|" "${COMPREPLY[@]}"' _ "$bash_completion" "$@")
}
# The words as bash hands them over (quoting and all), cut at ";"; then what they complete to.
for c in "--fo|--format|" "--keep;=;o|oldest|" "--format;n||" "My|My Photos|My Scans|" \
  "--prefer;My\\ P|My Photos|" "--result;'My S|My Scans|" "Other;\"My P|My Photos|"; do
  IFS=';' read -ra words <<<"${c%%|*}"
  expected="${c#*|}"
  got="$(complete_in_tree velm "${words[@]}")"
  [ "$got" = "$expected" ] || fail "bash completes velm ${words[*]} to: $got, not $expected"
done
zsh -n "$zsh_completion" || fail "the zsh completion does not parse"

echo "== the desktop program on a Wayland compositor without an X server"
# A headless weston on a socket of its own; the program is told of no X
# display, as in a Wayland session without Xwayland. It has started when its
# window has a title and a first picture on the compositor (the client's side
# of the protocol, WAYLAND_DEBUG).
runtime="$work/runtime"
mkdir -m 700 "$runtime" "$work/home"
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket=velm-wayland \
  --idle-time=0 >"$work/weston.log" 2>&1 &
pids+=($!)
timeout 30 bash -c "until [ -S '$runtime/velm-wayland' ]; do sleep 0.1; done" ||
  fail "weston did not start: $(cat "$work/weston.log")"
(cd "$work/home" && exec env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" \
  WAYLAND_DISPLAY=velm-wayland XDG_SESSION_TYPE=wayland HOME="$work/home" WAYLAND_DEBUG=client \
  "$root/usr/bin/vellomat") 2>"$work/wayland.log" &
program=$!
pids+=($program)
shown() {
  grep -q 'xdg_toplevel@[0-9]*\.set_title("Vellomat")' "$work/wayland.log" &&
    grep -q 'xdg_surface@[0-9]*\.ack_configure' "$work/wayland.log" &&
    grep -q 'wl_surface@[0-9]*\.attach(wl_buffer@' "$work/wayland.log"
}
for _ in $(seq 600); do
  shown && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
shown || fail "the program showed no window on Wayland: $(grep -v '^\[' "$work/wayland.log" | head -5)"
kill -0 "$program" 2>/dev/null || fail "the program ended on Wayland"
kill "$program"

echo "Package checks passed: $deb"
