#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build dpkg-dev xz-utils ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev libasound2-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
  libxcursor-dev libxext-dev libxcomposite-dev libxrender-dev libgl-dev
  libjpeg-dev libpng-dev libspng-dev libgif-dev zlib1g-dev
  libexpat1-dev
  nlohmann-json3-dev googletest libgtest-dev libgmock-dev libbenchmark-dev libsodium-dev
  libboost-dev libavahi-compat-libdnssd-dev
  xvfb xauth
  # The editor's end-to-end test: a display, screenshots, clicks and keys, the receiver, the
  # saved JSON, and a session bus for WebKitGTK.
  x11-utils xdotool imagemagick curl jq dbus-daemon fonts-dejavu-core iproute2
)
if [ "$#" -gt 0 ]; then packages+=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_install() {
  if [ "$updated" -eq 0 ]; then "${sudo_cmd[@]}" apt-get update -qq; updated=1; fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@"
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_install "${missing[@]}"
fi
