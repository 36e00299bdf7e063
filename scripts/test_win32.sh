#!/usr/bin/env bash
# Builds the 32-bit Windows programs in build-win32/ (cmake/mingw-i686.cmake)
# and tests them under wine, in a fresh 32-bit prefix with the Japanese
# system locale (ANSI code page 932): the test program, the windows of
# Vellomat.exe driven in vellomat_win32_tests.exe, then velm.exe on a real
# tree, the guard and the registry through velm_guard.exe and reg, and the
# setup program (scripts/test_installer.sh).
# Needs what scripts/deps.sh --windows installs. No display is used.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-win32}"
start=$SECONDS

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVELM_DESKTOP=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
built=$SECONDS
velm="$(realpath "$build/cli/velm.exe")"
tests="$(realpath "$build/tests/win32/velm_win32_tests.exe")"
guard="$(realpath "$build/tests/win32/velm_guard.exe")"
windows="$(realpath "$build/tests/win32/vellomat_win32_tests.exe")"

work="$(mktemp -d /tmp/velm-wine.XXXXXX)"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko set-up in the new prefix
export LC_ALL=ja_JP.UTF-8                  # ANSI and OEM code page 932
# Wine's Recycle Bin is the freedesktop.org trash of its Unix home: here, a
# folder of this run, on the file system of the trees (wine moves a file
# there only from its own file system).
export XDG_DATA_HOME="$work/data"
cleanup() {
  [ -n "${VELM_KEEP_WINE:-}" ] && return
  timeout 20 wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

win() { timeout "${limit:-60}" wine "$@"; }
# The windows' tests draw with wine's null graphics driver (no display); the
# driver is chosen when the server starts, so the server that wrote the
# setting ends first. Their trees lie on a drive of their own, T:, linked
# before the server starts (the file dialogs handle a drive root better than
# the Z: paths of the whole file system).
mkdir -p "$WINEPREFIX" "$work/t"
limit=120 win reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
timeout 60 wineserver -w
ln -s "$work/t" "$WINEPREFIX/dosdevices/t:"
# One wine server for all the runs; every run has its own time limit.
timeout 60 wineserver -p
winpath() { local p="${1//\//\\}"; printf 'Z:%s' "$p"; }
fail() { echo "test_win32: $*" >&2; exit 1; }

echo "== velm_win32_tests.exe"
limit=180 win "$tests"

echo "== vellomat_win32_tests.exe"
VELM_TEST_FOLDER='T:\' limit=120 win "$windows"

echo "== the zip (cpack -G ZIP): what follows runs its velm.exe"
(cd "$build" && cpack -G ZIP >/dev/null 2>&1) || fail "cpack -G ZIP failed"
version="$(sed -n 's/^project(Vellomat VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
zip="$(realpath "$build/vellomat-$version-win32.zip")"
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
unpacked="$work/zip/vellomat-$version-win32"
velm="$unpacked/velm.exe"
for f in velm.exe Vellomat.exe README-Windows.txt LICENSE.txt; do
  [ -f "$unpacked/$f" ] || fail "no $f in the zip"
done
# Texts for Notepad: CR LF lines only; the readme (Japanese in it) in UTF-8
# with a byte-order mark, and naming no picture the zip does not hold.
for f in README-Windows.txt LICENSE.txt; do
  [ "$(tail -c 2 "$unpacked/$f" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$f does not end in CR LF"
  ! tr -d '\r' <"$unpacked/$f" | cmp -s - "$unpacked/$f" || fail "$f has no CR LF lines"
  ! sed 's/\r$//' "$unpacked/$f" | grep -q $'\r' || fail "$f has a CR inside a line"
  [ "$(sed 's/\r$//' "$unpacked/$f" | wc -l)" -eq "$(grep -c $'\r$' "$unpacked/$f")" ] ||
    fail "$f has a line without CR"
done
[ "$(head -c 3 "$unpacked/README-Windows.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
  fail "README-Windows.txt has no byte-order mark"
tail -c +4 "$unpacked/README-Windows.txt" | iconv -f UTF-8 -t UTF-8 >/dev/null ||
  fail "README-Windows.txt is not UTF-8"
head -n 1 "$unpacked/README-Windows.txt" | grep -q "Vellomat $version" || fail "the readme's version"
grep -q "ver0.15" "$unpacked/README-Windows.txt" || fail "the readme does not tell the window's label"
! grep -qi '\.png\|screenshot' "$unpacked/README-Windows.txt" || fail "the readme names pictures"
head -n 1 "$unpacked/LICENSE.txt" | grep -q '^MIT License' || fail "LICENSE.txt is not the licence"
win "$velm" --version | tr -d '\r' | grep -qx "velm $version" || fail "the zip's velm.exe --version"

echo "== velm.exe end to end"
tree="$work/tree"
mkdir -p "$tree/s/写真" "$tree/s/😀" "$tree/r"
head -c 5000 /dev/urandom >"$tree/s/写真/a.jpg"
cp "$tree/s/写真/a.jpg" "$tree/s/写真/b.jpg"
cp "$tree/s/写真/a.jpg" "$tree/s/.hidden.jpg"   # a dot-file is hidden under wine
head -c 5000 /dev/urandom >"$tree/s/x.jpg"       # same size, other bytes
head -c 3000 /dev/urandom >"$tree/s/😀/c.png"
cp "$tree/s/😀/c.png" "$tree/s/😀/d.png"
cp "$tree/s/😀/c.png" "$tree/r/ref.png"
cp "$tree/s/😀/c.png" "$tree/s/note.txt"         # not an image
# A link to a folder outside the searched folders: wine shows it as a
# reparse point, which is never entered.
mkdir "$tree/outside"
cp "$tree/s/写真/a.jpg" "$tree/outside/o1.jpg"
cp "$tree/s/写真/a.jpg" "$tree/outside/o2.jpg"
ln -s "$tree/outside" "$tree/s/link"
root="$(winpath "$tree")"
# The result in the ANSI code page: the emoji's two UTF-16 units are "??".
printf '%s\r\n' "$root\\r\\ref.png" "$root\\s\\??\\c.png" "$root\\s\\??\\d.png" \
  "$root\\s\\写真\\a.jpg" "$root\\s\\写真\\b.jpg" | iconv -f UTF-8 -t CP932 >"$work/expected.ssl"

(cd "$tree" && win "$velm" --result out.ssl --reference r s) 2>"$work/err1" ||
  fail "velm.exe --result ended with $?"
cmp "$work/expected.ssl" "$tree/out.ssl" || fail "the result file differs"
iconv -f CP932 -t UTF-8 <"$work/err1" | grep -qx "チェックを完了しました。" ||
  fail "no completion text: $(iconv -f CP932 -t UTF-8 <"$work/err1")"

# JSON is UTF-8 also in a file or a pipe: every name as it is, the emoji too.
(cd "$tree" && win "$velm" --format json --quiet --reference r s) >"$work/json" ||
  fail "velm.exe --format json ended with $?"
python3 -c 'import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
names = [m["path"].split("\\")[-2:] for s in d["sets"] for m in s["kept"] + s["copies"]]
assert names == [["r", "ref.png"], ["😀", "c.png"], ["😀", "d.png"], ["写真", "a.jpg"], ["写真", "b.jpg"]], names
' "$work/json" || fail "the JSON document: $(cat "$work/json")"

win "$velm" --delete --reference "$(winpath "$tree/r")" "$root\\s" >"$work/out2" 2>"$work/err2" ||
  fail "velm.exe --delete ended with $?"
tr -d '\r' <"$work/expected.ssl" | cmp - "$work/out2" || fail "the listing differs"
iconv -f CP932 -t UTF-8 <"$work/err2" | grep -qx "3個のファイルを削除しました。" ||
  fail "no deletion count: $(iconv -f CP932 -t UTF-8 <"$work/err2")"
for kept in s/写真/a.jpg s/x.jpg s/.hidden.jpg s/note.txt r/ref.png outside/o1.jpg outside/o2.jpg; do
  [ -f "$tree/$kept" ] || fail "$kept was deleted"
done
for gone in s/写真/b.jpg s/😀/c.png s/😀/d.png; do
  [ ! -e "$tree/$gone" ] || fail "$gone was not deleted"
done

echo "== velm.exe --link and --trash"
acts="$work/actions"
mkdir -p "$acts/s/sub"
head -c 4000 /dev/urandom >"$acts/s/a.jpg"
cp "$acts/s/a.jpg" "$acts/s/linked-b.jpg"
cp "$acts/s/a.jpg" "$acts/s/sub/linked-c.jpg"
win "$velm" --link "$(winpath "$acts/s")" >/dev/null 2>"$work/err3" ||
  fail "velm.exe --link ended with $?: $(iconv -f CP932 -t UTF-8 <"$work/err3")"
# One file under every name.
[ "$(stat -c %i "$acts/s/a.jpg" "$acts/s/linked-b.jpg" "$acts/s/sub/linked-c.jpg" | sort -u | wc -l)" -eq 1 ] ||
  fail "--link left more than one file: $(stat -c '%i %n' "$acts"/s/*.jpg "$acts"/s/sub/*.jpg)"
[ "$(stat -c %h "$acts/s/a.jpg")" -eq 3 ] || fail "the kept file has not three names"
grep -q '^velm: linked .*linked-b\.jpg to .*a\.jpg' "$work/err3" || fail "--link named no copy: $(cat "$work/err3")"
[ -z "$(find "$acts" -name '.velm*')" ] || fail "--link left a name of its own: $(find "$acts" -name '.velm*')"

rm -r "$acts/s"
mkdir -p "$acts/s"
head -c 4000 /dev/urandom >"$acts/s/a.jpg"
cp "$acts/s/a.jpg" "$acts/s/trashed-b.jpg"
win "$velm" --trash "$(winpath "$acts/s")" >/dev/null 2>"$work/err4" ||
  fail "velm.exe --trash ended with $?: $(iconv -f CP932 -t UTF-8 <"$work/err4")"
[ ! -e "$acts/s/trashed-b.jpg" ] || fail "--trash left the copy"
cmp "$acts/s/a.jpg" "$XDG_DATA_HOME/Trash/files/trashed-b.jpg" || fail "the copy is not in the Recycle Bin"
# Where it was, as wine names it in Unix (through its drive's link, maybe).
grep -q "^Path=.*$acts/s/trashed-b\.jpg\$" "$XDG_DATA_HOME/Trash/info/trashed-b.jpg.trashinfo" ||
  fail "the Recycle Bin's record: $(cat "$XDG_DATA_HOME/Trash/info/trashed-b.jpg.trashinfo")"
[ -z "$(find "$acts" -name '.velm*')" ] || fail "--trash left a name of its own: $(find "$acts" -name '.velm*')"

echo "== velm.exe: what is kept and what is looked at"
kt="$work/keep"
mkdir -p "$kt/s/Backup" "$kt/s/Camera Roll" "$kt/s/Cache" "$kt/t"
printf same >"$kt/s/Backup/IMG_0001.jpg"
cp "$kt/s/Backup/IMG_0001.jpg" "$kt/s/Camera Roll/IMG_0001.jpg"
cp "$kt/s/Backup/IMG_0001.jpg" "$kt/s/IMG_0001 (copy).jpg"
: >"$kt/s/e1.jpg"
: >"$kt/s/e2.jpg"
printf xy12 >"$kt/s/Cache/x.jpg"  # equal to t/y.jpg, but left out
cp "$kt/s/Cache/x.jpg" "$kt/t/y.jpg"
kroot="$(winpath "$kt")"
# Letter case folded, as Windows names files: "camera roll" is "Camera Roll".
(cd "$kt" && win "$velm" -q --format=groups --skip-empty --prefer 's\camera roll' \
  --exclude='cache/**' s t) >"$work/keep.out" || fail "velm.exe --prefer ended with $?"
printf '%s\n' "$kroot\s\Camera Roll\IMG_0001.jpg" "$kroot\s\Backup\IMG_0001.jpg" \
  "$kroot\s\IMG_0001 (copy).jpg" "" >"$work/keep.expected"
tr -d '\r' <"$work/keep.out" | cmp - "$work/keep.expected" ||
  fail "velm.exe --prefer --skip-empty --exclude listed: $(cat "$work/keep.out")"
(cd "$kt" && win "$velm" -q --delete --prefer 's\camera roll' --min-size 1 s) >/dev/null ||
  fail "velm.exe --delete --prefer ended with $?"
[ -f "$kt/s/Camera Roll/IMG_0001.jpg" ] || fail "the preferred file was deleted"
[ ! -e "$kt/s/Backup/IMG_0001.jpg" ] && [ ! -e "$kt/s/IMG_0001 (copy).jpg" ] ||
  fail "the copies of the preferred file are still there"
[ -f "$kt/s/e1.jpg" ] && [ -f "$kt/s/e2.jpg" ] || fail "an empty file was deleted under --min-size 1"

echo "== the guard and the registry"
# The first copy starts from a folder whose name ends in a byte that is a
# Shift-JIS lead byte in UTF-8 (ぁ is E3 81 81): its result file is beside it.
mkdir "$work/ぁ"
cp "$guard" "$work/ぁ/"
mkfifo "$work/hold"
exec 9<>"$work/hold"
limit=120 win "$work/ぁ/velm_guard.exe" --hold <"$work/hold" >"$work/first" 9>&- &
first=$!
timeout 60 bash -c "until grep -q MaskMode= '$work/first'; do sleep 0.1; done" ||
  fail "the first copy did not start"
status=0
win "$guard" >"$work/second" || status=$?
[ "$status" -eq 255 ] || fail "a second copy ended with $status, not -1"
[ ! -s "$work/second" ] || fail "a second copy read the settings: $(cat "$work/second")"
exec 9>&-
wait "$first" || fail "the first copy ended with $?"
exe_folder="$(winpath "$work/ぁ")"
printf 'Kekka=%s\nMaskMode=0\n' "$exe_folder\\Vellom.ssl" | cmp - "$work/first" ||
  fail "first start: $(cat "$work/first")"

# reg writes in the ANSI code page.
win reg query 'HKCU\Software\Quisko\Velm' | iconv -f CP932 -t UTF-8 | tr -d '\r' >"$work/query"
grep -Eq "^ +Kekka +REG_SZ +$(printf '%s' "$exe_folder\\Vellom.ssl" | sed 's/[\\.]/\\&/g')\$" \
  "$work/query" || fail "Kekka not stored: $(cat "$work/query")"
grep -Eq '^ +MaskMode +REG_DWORD +0x0$' "$work/query" || fail "MaskMode not stored: $(cat "$work/query")"
win reg add 'HKCU\Software\Quisko\Velm' /v Kekka /t REG_SZ /d 'C:\結果\r.ssl' /f >/dev/null
win reg add 'HKCU\Software\Quisko\Velm' /v MaskMode /t REG_DWORD /d 2 /f >/dev/null
win "$guard" >"$work/third" || fail "a start after the first copy ended with $?"
printf 'Kekka=C:\\結果\\r.ssl\nMaskMode=1\n' | cmp - "$work/third" ||
  fail "stored values not read back: $(cat "$work/third")"

# The setup program, in a prefix of its own.
if command -v makensis >/dev/null; then
  bash scripts/test_installer.sh "$build"
else
  echo "(makensis is not installed: no setup program; scripts/deps.sh --windows installs nsis)"
fi

echo "Windows tests passed: build $((built - start)) s, under wine $((SECONDS - built)) s"
