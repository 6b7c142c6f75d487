#!/usr/bin/env bash
# Runs every test of the page: the unit tests (Vitest) and the built page in headless Chromium.
#   webui/run-tests.sh [--archive Archive.zip] [--output DIR]
# Without --archive the archive is built into DIR first. DIR (default webui/test-output) receives
# the archive and the screenshots. Exits non-zero when any test fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
archive=""
output="$here/test-output"
while [ $# -gt 0 ]; do
  case "$1" in
    --archive) archive=$(realpath "$2"); shift 2 ;;
    --output) output=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: $0 [--archive Archive.zip] [--output DIR]" >&2; exit 2 ;;
  esac
done
mkdir -p "$output"
cd "$here"

node tools/ensure-deps.mjs

status=0
echo "== page unit tests"
node_modules/.bin/vitest run || status=1

if [ -z "$archive" ]; then
  echo "== building the page archive"
  archive="$output/Archive.zip"
  node build-archive.mjs "$archive"
fi

echo "== page in headless Chromium"
# The files by name: Node 20 takes a folder here, Node 22 only files and patterns.
KELVORO_WEBUI_ARCHIVE="$archive" KELVORO_TEST_OUTPUT="$output" node --test tests/browser/*.test.mjs || status=1

exit $status
