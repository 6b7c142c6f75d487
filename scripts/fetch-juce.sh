#!/usr/bin/env bash
# Fetches JUCE's sources from Debian's source package into a cache outside the repo and prints
# the unpacked folder. apt verifies the archive's signature; the tarball checksum is pinned too.
# Only the deb-src index is used, in private apt folders, so the system's apt state is untouched.
set -euo pipefail

version=8.0.6+ds-2
upstream=8.0.6
orig_sha256=4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef
cache=${KELVORO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvoro}
dest=$cache/JUCE-$upstream

if [ -f "$dest/.complete" ]; then echo "$dest"; exit 0; fi

command -v dpkg-source >/dev/null || { echo "dpkg-source missing: run scripts/ensure-deps.sh" >&2; exit 1; }

work=$cache/apt
rm -rf "$work" "$dest"
mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"

# The mirror is the one this machine's own apt configuration names.
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { echo "no Debian mirror found in the apt configuration" >&2; exit 1; }

cat > "$work/sources/juce.sources" <<SRC
Types: deb-src
URIs: $mirror
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC

apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/sources"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -qq update
(cd "$work/download" && apt-get "${apt_opts[@]}" -qq source --download-only "juce=$version")

orig=$(ls "$work/download"/juce_"$upstream"*.orig.tar.* | head -n 1)
actual=$(sha256sum "$orig" | cut -d' ' -f1)
if [ "$actual" != "$orig_sha256" ]; then
  echo "checksum mismatch for $orig: $actual" >&2; exit 1
fi

(cd "$work/download" && dpkg-source --no-check --skip-patches -x "juce_$version.dsc" "$dest" >/dev/null)
touch "$dest/.complete"
rm -rf "$work"
echo "$dest"
