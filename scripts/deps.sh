#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: scripts/deps.sh [PACKAGE...]   (the build's own list is always included)
set -euo pipefail
# qt6-base-dev: the desktop program (Qt 6 Widgets, Test, the offscreen platform);
# fonts-ipafont-gothic: IPA P Gothic, which stands in for the windows' "ＭＳ Ｐゴシック".
packages=(cmake g++ make libgtest-dev qt6-base-dev fonts-ipafont-gothic "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
