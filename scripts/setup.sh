#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and the machine lacks.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format shellcheck git pkg-config
  librtaudio-dev qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
  jackd2 libjack-jackd2-dev
  pulseaudio pulseaudio-utils libpulse-dev libpipewire-0.3-dev pipewire pipewire-pulse pipewire-jack wireplumber
  libxcb1-dev kwin-wayland xwayland qt6-wayland weston at-spi2-core xvfb xauth openbox trayer lxqt-panel dbus-daemon x11-utils libx11-dev libxtst-dev imagemagick fonts-dejavu-core
  desktop-file-utils appstream dpkg-dev file lintian util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
