#!/usr/bin/env bash
# Installs the Debian packages tavix needs to build, test and run its demo
# (the ES build and the examples included).
# Only missing packages are installed; uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libpng-dev zlib1g-dev
  libgl-dev libegl-dev libgl1-mesa-dri libglu1-mesa-dev freeglut3-dev
  libgles-dev libglfw3-dev libsdl2-dev
  libgtest-dev googletest
  clang libclang-rt-14-dev
  xvfb xauth xdotool imagemagick x11-utils
)
if [ "${TAVIX_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$TAVIX_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
