#!/usr/bin/env bash
# Benchmarks velm against jdupes, rmlint, fdupes, rdfind and duff on a generated corpus.
#   bench/run_bench.sh [--profile photos|small|million|tiny] [--seed N] [--runs R] [--work DIR]
#                      [--build DIR] [--velm PATH] [--no-build] [--tools LIST] [--timeout S]
#                      [--cores LIST] [--cold]
#   bench/run_bench.sh --wine [--velm-exe PATH] [--compare-exe PATH] [--wine-threads N] ...
#                      (velm.exe under wine against the Windows floors: bench/README.md)
# Installs what it needs with apt-get (sudo when not root), then runs bench/run_bench.py.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

need=()
for cmd in jdupes rmlint fdupes rdfind duff cmake g++ cc make python3 find xargs; do
  command -v "$cmd" >/dev/null 2>&1 && continue
  case $cmd in
    find|xargs) need+=(findutils) ;;
    cc) need+=(gcc) ;;
    *) need+=("$cmd") ;;
  esac
done
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${need[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >&2
fi
exec python3 "$here/run_bench.py" "$@"
