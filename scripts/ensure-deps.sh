#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build dpkg-dev xz-utils ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev libasound2-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
  libxcursor-dev libxext-dev libxcomposite-dev libxrender-dev libgl-dev
  libjpeg-dev libpng-dev libspng-dev libgif-dev zlib1g-dev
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

# The page's build tools (Vite 8) need Node.js 20.19+ or 22.12+, and npm.
node_suffices() {
  local major minor
  IFS=. read -r major minor _ <<< "$1"
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  (( (major == 20 && minor >= 19) || (major == 22 && minor >= 12) || major >= 23 ))
}

node_version=$(node --version 2>/dev/null | sed 's/^v//' || true)
if ! node_suffices "$node_version"; then
  # The version the package archive offers, without epoch and Debian revision.
  [ "$updated" -eq 1 ] || { "${sudo_cmd[@]}" apt-get update -qq; updated=1; }
  candidate=$(apt-cache policy nodejs | awk '/Candidate:/ { print $2 }')
  candidate=${candidate#*:}
  candidate=${candidate%%[-+~]*}
  if node_suffices "$candidate"; then
    echo "Installing Node.js $candidate from the package archive"
    apt_install nodejs
    node_version=$(node --version 2>/dev/null | sed 's/^v//' || true)
  fi
  if ! node_suffices "$node_version"; then
    echo "Node.js ${node_version:-is missing}${node_version:+ is too old}: the page's build tools need" \
         "20.19 or later (20.x) or 22.12 or later. The package archive offers ${candidate:-none}" \
         "(Debian 12 ships 18.x), so install a newer Node.js with npm by hand and run this again." >&2
    exit 1
  fi
fi

if ! command -v npm > /dev/null; then
  echo "Installing npm from the package archive"
  apt_install npm
fi
