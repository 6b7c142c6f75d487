#!/usr/bin/env bash
# The page's Node set-up on a machine whose Node is too old, missing or good enough, with a fake
# `node` first on PATH and a cache folder of the test's own:
#   ensure-node-test.sh SCRIPTS_DIR
# A fake node prints the version it stands for and hands everything else to the machine's Node,
# as Debian 12's Node 18 runs its npm 9: the set-up's npm then fetches the pinned Node for real.
set -euo pipefail

scripts=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

real_node=$(command -v node) || { echo "this test needs a Node.js that runs npm on PATH" >&2; exit 1; }
real_npm_dir=$(dirname "$(command -v npm)") || { echo "this test needs npm on PATH" >&2; exit 1; }
pinned=$(sed -n 's/^node_version=//p' "$scripts/ensure-node.sh")
pinned_npm=$(sed -n 's/^npm_version=//p' "$scripts/ensure-node.sh")

# fake_node DIR VERSION: a `node` in DIR that is VERSION to whoever asks.
fake_node() {
  mkdir -p "$1"
  cat > "$1/node" <<SH
#!/bin/sh
[ "\$1" = "--version" ] && { echo "$2"; exit 0; }
exec "$real_node" "\$@"
SH
  chmod +x "$1/node"
}

# The commands the set-up uses, without apt-get, sudo and any npm: a run on this PATH that tried
# to fetch or install anything would fail.
tools=$work/tools
mkdir -p "$tools"
for tool in bash sh env sed head uname mktemp tar gzip sha512sum cut id mkdir mv rm ln touch cat dirname; do
  ln -s "$(command -v "$tool")" "$tools/$tool"
done

cache=$work/cache
wanted=$cache/node-$pinned/bin

echo "== Node 18 with its npm: the pinned Node is fetched into the cache"
fake_node "$work/old" v18.19.0
system_before=$(sha512sum "$real_node" "$work/old/node")
printed=$(PATH="$work/old:$real_npm_dir:$PATH" KELVORO_CACHE=$cache "$scripts/ensure-node.sh") || fail "the set-up failed"
[ "$printed" = "$wanted" ] || fail "printed '$printed', not $wanted"
[ "$(PATH="$wanted:$work/old:$PATH" node --version)" = "v$pinned" ] || fail "the cached node is not $pinned"
[ "$(PATH="$wanted:$work/old:$PATH" npm --version)" = "$pinned_npm" ] || fail "the cached npm is not $pinned_npm"
[ "$(sha512sum "$real_node" "$work/old/node")" = "$system_before" ] || fail "the system's node was changed"
[ "$("$work/old/node" --version)" = v18.19.0 ] || fail "the old node is no longer first where it was"

echo "== The page's commands run with the cached Node first on PATH"
# shellcheck source=/dev/null
used=$(PATH="$work/old:$PATH" KELVORO_NODE_DIR=$printed bash -c 'source "$1/common.sh"; with_page_node node --version' _ "$scripts")
[ "$used" = "v$pinned" ] || fail "with_page_node ran node $used"

echo "== A second run takes the cache as it is, with no npm to fetch with"
stamp=$(stat -c '%i %Y' "$wanted/node")
printed=$(PATH="$work/old:$tools" KELVORO_CACHE=$cache "$scripts/ensure-node.sh") || fail "the second run failed"
[ "$printed" = "$wanted" ] || fail "the second run printed '$printed'"
[ "$(stat -c '%i %Y' "$wanted/node")" = "$stamp" ] || fail "the second run replaced the cached node"

echo "== Which system versions are taken as they are"
while read -r version fits; do
  fake_node "$work/v$version" "$version"
  printed=$(PATH="$work/v$version:$real_npm_dir:$tools" KELVORO_CACHE=$cache "$scripts/ensure-node.sh") \
    || { fail "$version: the set-up failed"; continue; }
  if [ "$fits" = yes ]; then
    [ -z "$printed" ] || fail "$version fits, yet the set-up printed '$printed'"
  else
    [ "$printed" = "$wanted" ] || fail "$version is too old, yet the set-up printed '$printed'"
  fi
done <<'TABLE'
v20.18.3 no
v20.19.0 yes
v21.7.3 no
v22.11.0 no
v22.12.0 yes
v24.1.0 yes
garbage no
TABLE

echo "== A Node that fits needs no cache"
printed=$(PATH="$work/vv22.12.0:$real_npm_dir:$tools" KELVORO_CACHE=$work/unused "$scripts/ensure-node.sh") \
  || fail "the set-up failed with a Node that fits"
[ -z "$printed" ] && [ ! -e "$work/unused" ] || fail "a Node that fits still made '$printed' in the cache"

echo "== No system node nor npm at all: the finished cache answers"
printed=$(PATH="$tools" KELVORO_CACHE=$cache "$scripts/ensure-node.sh") || fail "the set-up failed without a node"
[ "$printed" = "$wanted" ] || fail "without a node the set-up printed '$printed'"

echo "== A cache left halfway is fetched again"
rm "$cache/node-$pinned/.complete"
printed=$(PATH="$work/old:$real_npm_dir:$PATH" KELVORO_CACHE=$cache "$scripts/ensure-node.sh") || fail "the refetch failed"
[ "$printed" = "$wanted" ] && [ -f "$cache/node-$pinned/.complete" ] || fail "the cache was not completed again"
[ "$(PATH="$wanted:$PATH" node --version)" = "v$pinned" ] || fail "the refetched node does not run"
leftovers=$(find "$cache" -maxdepth 1 -name 'node-download.*')
[ -z "$leftovers" ] || fail "downloads left behind: $leftovers"

if [ "$failures" -gt 0 ]; then echo "$failures failed"; exit 1; fi
echo "all checks passed"
