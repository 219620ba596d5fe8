#!/usr/bin/env bash
# Installs the Debian packages Lumivane needs to build, run and test. Idempotent: it only
# calls apt-get when something is missing.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config clang-format git ccache
  # libraries
  qt6-base-dev libssl-dev libavahi-client-dev nlohmann-json3-dev libutf8proc-dev
  libsecret-1-dev libx11-dev libxi-dev libxtst-dev libxfixes-dev libxrandr-dev libarchive-dev
  # tests, fuzzing and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # services the tests start
  xvfb xauth x11-xserver-utils x11-utils xinput xclip xdotool dbus avahi-daemon avahi-utils iproute2 gnome-keyring
  # starts the autostart entry the way a desktop session does
  libglib2.0-bin
  # draws the status icons (SVG), and a system tray host with screen captures for the UI tests
  libqt6svg6 trayer imagemagick
  # a compositing manager, for the translucent heads-up windows and dimming under Xvfb
  xcompmgr
  # the package test: cpack's shared-library dependencies (dpkg-shlibdeps, file) and the
  # manual page rendered with man and checked with groff
  dpkg-dev file man-db groff-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
