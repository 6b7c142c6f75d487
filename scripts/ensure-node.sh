#!/usr/bin/env bash
# Makes sure the page's build tools (Vite 8) get a Node.js that fits them, with npm: 20.19 or
# later of 20.x, or 22.12 or later. The system's Node is used when it fits. Otherwise (Debian 12's
# archive has 18.x) a pinned Node and npm come from the npm registry, whose packages carry Linux
# builds of Node, unpacked into the cache beside JUCE. The system's Node is never replaced or
# removed. Prints the folder to put first on PATH for the page's build and tests, or nothing when
# the system's Node fits.
set -euo pipefail

node_version=22.24.0
node_sha512=bd960f941dc8bede095da8f8fc9c90cb714e80bf01ac4c04a0d3218c3039360cdf92eba862adda948e358ea7403233976d3a7551ce262ed914e1824579590a23
npm_version=10.9.11
npm_sha512=3da90f8750d59cdb9ac567a167d74341cbc1026a49abb9271e20d62864b14f9f15d757035426732e1d8dfa98cc51a4f668a6e3cdfa5b82d73c31731e80dec88c
cache=${KELVORO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvoro}
dest=$cache/node-$node_version

fits() {
  local major minor
  IFS=. read -r major minor _ <<< "$1"
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  (( (major == 20 && minor >= 19) || (major == 22 && minor >= 12) || major >= 23 ))
}

# The version a `node` prints, without the "v"; empty when it does not run.
version_of() {
  local printed
  printed=$("$@" --version 2>/dev/null) || return 0
  printf '%s\n' "${printed#v}" | head -n 1
}

system_fits() {
  fits "$(version_of node)" && npm --version > /dev/null 2>&1
}

# The cached Node and npm run, and are the pinned versions.
cached_runs() {
  [ -f "$1/.complete" ] || return 1
  [ "$(PATH="$1/bin:$PATH" version_of node)" = "$node_version" ] || return 1
  [ "$(PATH="$1/bin:$PATH" npm --version 2>/dev/null)" = "$npm_version" ]
}

if system_fits; then exit 0; fi
if cached_runs "$dest"; then echo "$dest/bin"; exit 0; fi

case $(uname -m) in
  x86_64) platform=linux-x64 ;;
  *) echo "No pinned Node.js build for $(uname -m): install Node.js $node_version with npm and run this again." >&2; exit 1 ;;
esac

# Any npm that runs can fetch the packages, Debian 12's npm 9 on its Node 18 too. Without one,
# the package archive's npm is installed (with the archive's Node when there is none); on a
# release whose archive Node fits, that is all the page needs.
if ! npm --version > /dev/null 2>&1; then
  echo "Installing npm from the package archive, to fetch Node.js $node_version" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm >&2
  if system_fits; then exit 0; fi
  npm --version > /dev/null 2>&1 || { echo "npm does not run: cannot fetch Node.js $node_version" >&2; exit 1; }
fi

found=$(version_of node)
echo "Node.js ${found:-is missing}${found:+ is too old} for the page's tools:" \
     "bringing Node.js $node_version and npm $npm_version from the npm registry into $dest" >&2

mkdir -p "$cache"
work=$(mktemp -d "$cache/node-download.XXXXXX")
trap 'rm -rf "$work"' EXIT

# From a folder of its own, so that no project's .npmrc is read. The registry is the one the
# machine's npm configuration names.
(cd "$work" && npm pack --ignore-scripts --silent "node-$platform@$node_version" "npm@$npm_version" > /dev/null)

check() {
  local file=$1 wanted=$2 actual
  actual=$(sha512sum "$file" | cut -d' ' -f1)
  [ "$actual" = "$wanted" ] || { echo "checksum mismatch for $(basename "$file"): $actual" >&2; exit 1; }
}
check "$work/node-$platform-$node_version.tgz" "$node_sha512"
check "$work/npm-$npm_version.tgz" "$npm_sha512"

# The layout of Node's own Linux archives: bin/node, bin/npm and npx linked into lib/node_modules.
root=$work/node-$node_version
mkdir -p "$root/bin" "$root/lib/node_modules" "$work/unpacked-node" "$work/unpacked-npm"
tar -xzf "$work/node-$platform-$node_version.tgz" -C "$work/unpacked-node"
tar -xzf "$work/npm-$npm_version.tgz" -C "$work/unpacked-npm"
mv "$work/unpacked-node/package/bin/node" "$root/bin/node"
mv "$work/unpacked-node/package/LICENSE" "$root/LICENSE"
mv "$work/unpacked-npm/package" "$root/lib/node_modules/npm"
ln -s ../lib/node_modules/npm/bin/npm-cli.js "$root/bin/npm"
ln -s ../lib/node_modules/npm/bin/npx-cli.js "$root/bin/npx"

# The cached npm reads the same global configuration (the registry among it) as the npm that
# fetched it: npm's own npmrc names that file.
global_config=$(npm config get globalconfig 2>/dev/null || true)
if [ -n "$global_config" ] && [ -f "$global_config" ]; then
  printf 'globalconfig=%s\n' "$global_config" > "$root/lib/node_modules/npm/npmrc"
fi

touch "$root/.complete"
cached_runs "$root" || { echo "the fetched Node.js $node_version does not run on this machine" >&2; exit 1; }

# Another set-up may have finished first; its copy is as good as this one.
if ! cached_runs "$dest"; then
  rm -rf "$dest"
  mv -T "$root" "$dest" 2> /dev/null || cached_runs "$dest"
fi
echo "$dest/bin"
