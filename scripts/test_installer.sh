#!/usr/bin/env bash
# The Windows setup program of a built Windows tree (default build-win32/),
# made with cpack -G NSIS and tried under wine as a user would, in a fresh
# 32-bit prefix of its own: a silent install for every user, the installed
# programs started from their folder (the desktop program proposes a result
# file where the user may write), the silent uninstall that Apps & Features
# would run, and nothing left behind; then the same for the current user
# only. Part of scripts/test_win32.sh; needs makensis (scripts/deps.sh
# --windows installs nsis).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-win32}"
fail() { echo "test_installer: $*" >&2; exit 1; }

(cd "$build" && cpack -G NSIS >"$PWD/cpack-nsis.log" 2>&1) ||
  { cat "$build/cpack-nsis.log" >&2; fail "cpack -G NSIS failed"; }
version="$(sed -n 's/^project(Vellomat VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
setup="$(realpath "$build/vellomat-$version-win32-setup.exe")"
[ -f "$setup" ] || fail "no $setup"

work="$(mktemp -d /tmp/velm-setup.XXXXXX)"
# HOME too: the prefix's user folders are linked into it.
export HOME="$work/home" WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all DISPLAY= \
  WAYLAND_DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=ja_JP.UTF-8
immutable=""
cleanup() {
  [ -z "$immutable" ] || chattr -i "$immutable" 2>/dev/null || true
  [ -n "${VELM_KEEP_WINE:-}" ] && return
  timeout 20 wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$HOME" "$WINEPREFIX"

win() { timeout "${limit:-60}" wine "$@"; }
# Waits until every process of the prefix has ended (the uninstaller runs on
# in a copy of itself after the one started has ended).
settle() { timeout 60 wineserver -w || fail "wine's processes did not end"; }
# The windows draw on wine's null graphics driver (no display), chosen when
# the server starts.
limit=120 win reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
settle
unix() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
query() { win reg query "$@" 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r'; }
value() {   # value KEY NAME: the data of a REG_SZ value, or nothing
  query "$1" /v "$2" | sed -n "s/^ *$2 *REG_SZ *//p"
}
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellomat'
settings_key='HKCU\Software\Quisko\Velm'

# One installation: SCOPE (HKLM or HKCU) and the setup's options.
try_scope() {
  local scope="$1" programs menu folder
  shift
  echo "== setup.exe /S $* ($scope)"
  limit=120 win "$setup" /S "$@" || fail "the setup ended with $?"
  settle
  folder="$(value "$scope\\$uninstall_key" InstallLocation)"
  [ -n "$folder" ] || fail "no listing in Apps & Features under $scope: $(query "$scope\\$uninstall_key")"
  programs="$(unix "$folder")"
  echo "installed in $folder"
  for f in Vellomat.exe velm.exe README-Windows.txt LICENSE.txt Uninstall.exe; do
    [ -f "$programs/$f" ] || fail "$f is not installed in $folder"
  done
  [ "$(value "$scope\\$uninstall_key" DisplayVersion)" = "$version" ] || fail "the listing's version"
  limit=60 win uninstaller --list | grep -q "Vellomat" || fail "wine's uninstaller does not list it"
  if [ "$scope" = HKLM ]; then
    menu="$(unix 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Vellomat')"
    case "$folder" in 'C:\Program Files\Vellomat') ;; *) fail "installed for all in $folder" ;; esac
  else
    menu="$(unix "$(win cmd /c echo %APPDATA% | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs\\Vellomat")"
    case "$folder" in *'\AppData\Local\Programs\Vellomat') ;; *) fail "installed for one in $folder" ;; esac
  fi
  [ -f "$menu/Vellomat.lnk" ] || fail "no Start menu entry in $menu"

  # The programs start from the installed folder.
  win "$folder\\velm.exe" --version | tr -d '\r' | head -n 1 | grep -qx "velm $version" ||
    fail "the installed velm.exe --version"
  # The desktop program's first start stores the result file it proposes; a
  # folder the user may not write (made so here: wine lets root write
  # everywhere) sends it to the documents.
  local expected="$folder\\Vellom.ssl"
  if [ "$scope" = HKLM ] && chattr +i "$programs" 2>/dev/null; then
    immutable="$programs"
    if touch "$programs/probe" 2>/dev/null; then
      rm -f "$programs/probe"
      echo "(the installed folder cannot be made read-only here: only the writable case is tried)"
    else
      expected="$(win cmd /c echo %USERPROFILE% | tr -d '\r')\\Documents\\Vellom.ssl"
    fi
  fi
  win reg delete "$settings_key" /f >/dev/null 2>&1 || true
  (cd "$work" && limit=120 exec wine "$folder\\Vellomat.exe") &
  local program=$!
  timeout 60 bash -c "until wine reg query '$settings_key' /v Kekka >/dev/null 2>&1; do sleep 0.2; done" ||
    fail "the desktop program did not start from $folder"
  win taskkill /im Vellomat.exe >/dev/null 2>&1 || fail "the desktop program could not be asked to close"
  wait "$program" || fail "the desktop program ended with $?"
  local proposed
  proposed="$(value "$settings_key" Kekka)"
  [ "$proposed" = "$expected" ] || fail "the proposed result file is $proposed, not $expected"
  [ -d "$(unix "${proposed%\\*}")" ] || fail "the proposed result file's folder $proposed is not there"
  if [ -n "$immutable" ]; then
    chattr -i "$immutable"
    immutable=""
  fi
  echo "the program proposes $proposed"

  echo "== the uninstaller, as Apps & Features runs it"
  local quiet
  quiet="$(value "$scope\\$uninstall_key" QuietUninstallString)"
  case "$quiet" in "\"$folder\\Uninstall.exe\" /"*" /S") ;; *) fail "QuietUninstallString: $quiet" ;; esac
  eval "set -- ${quiet//\\/\\\\}"
  limit=120 win "$@" || fail "the uninstaller ended with $?"
  settle
  [ ! -e "$programs" ] || fail "left behind in $folder: $(ls -A "$programs")"
  [ ! -e "$menu" ] || fail "left behind in the Start menu: $(ls -A "$menu")"
  ! query "$scope\\$uninstall_key" | grep -q . || fail "the listing is left behind"
  ! query "$settings_key" | grep -q . || fail "the settings are left behind"
  ! limit=60 win uninstaller --list | grep -q "Vellomat" || fail "wine's uninstaller still lists it"
}

try_scope HKLM
try_scope HKCU /CurrentUser
echo "Setup program tests passed: $setup"
