#!/usr/bin/env bash
# Installs the Debian packages tavix needs to build, test and run its demo
# (the ES build and the examples included; python3 for the documentation's
# checks).
# Only missing packages are installed; uses sudo when not run as root.
# When another install or update holds the package manager's locks, waits
# for them (up to 10 minutes) instead of failing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config python3
  libpng-dev zlib1g-dev
  libgl-dev libegl-dev libgl1-mesa-dri libglu1-mesa-dev freeglut3-dev
  libgles-dev libglfw3-dev libsdl2-dev
  libgtest-dev googletest
  clang libclang-rt-14-dev
  xvfb xauth xdotool imagemagick x11-utils
  # The Vulkan back end: headers and loader, lavapipe, the validation layer,
  # and glslangValidator for the example's shaders.
  mesa-vulkan-drivers libvulkan-dev vulkan-validationlayers glslang-tools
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
lock_wait=600

# apt_get ARGS...: apt-get that waits for the locks. DPkg::Lock::Timeout
# makes it wait for dpkg's own lock; the lock of the package lists (taken by
# "apt-get update") and of the download cache fail at once, so a run that
# ends on one of those is tried again every 2 s until lock_wait has passed.
apt_get() {
  local deadline=$((SECONDS + lock_wait)) err told=""
  err="$(mktemp)"
  while :; do
    if $sudo apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$err"; then
      cat "$err" >&2
      rm -f "$err"
      return 0
    fi
    if ! grep -qE "Could not get lock|Unable to lock" "$err" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$err" >&2
      rm -f "$err"
      return 1
    fi
    [ -n "$told" ] || echo "Waiting for another package manager run to end: $(grep -m1 "Could not get lock" "$err" || head -n1 "$err")"
    told=1
    sleep 2
  done
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
