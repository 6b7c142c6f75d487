#!/usr/bin/env bash
# The open editor at scale, in the development host on a display of its own (Xvfb): posts COUNT
# phone pictures to the receiver with saving to a folder on, then saves a description and waits
# for a 30 s tick. For each step it prints how long the message thread kept the host's probe
# waiting (kelvoro-host --probe: a block of B shows as B - 50 ms to B) and the web process's
# resident memory (sampled every 100 ms).
#
#   measure-editor-scale.sh --host KELVORO_HOST --vst3 Kelvoro.vst3 [--pictures COUNT] [--picture JPEG]
#       [--screenshots DIR]
#
# A measurement, not a test: it waits fixed times where a person would (the page's typing delay,
# the 30 s tick).
set -euo pipefail

if [ "${KELVORO_MEASURE_NAMESPACE:-}" != 1 ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null \
   && unshare --net --fork true 2>/dev/null; then
  export KELVORO_MEASURE_NAMESPACE=1
  exec unshare --net --fork --kill-child=SIGTERM -- "$0" "$@"
fi
[ "${KELVORO_MEASURE_NAMESPACE:-}" = 1 ] && ip link set lo up

host="" vst3="" count=20 shots=""
picture=$(cd "$(dirname "$0")/../.." && pwd)/../shared/fixtures/phone-4032x3024.jpg
while [ $# -gt 0 ]; do
  case "$1" in
    --host) host=$(realpath "$2"); shift 2 ;;
    --vst3) vst3=$(realpath "$2"); shift 2 ;;
    --pictures) count=$2; shift 2 ;;
    --picture) picture=$(realpath "$2"); shift 2 ;;
    --screenshots) shots=$2; shift 2 ;;
    *) echo "usage: $0 --host KELVORO_HOST --vst3 BUNDLE [--pictures COUNT] [--picture JPEG] [--screenshots DIR]" >&2; exit 2 ;;
  esac
done
[ -x "$host" ] && [ -d "$vst3" ] && [ -f "$picture" ] || { echo "need --host, --vst3 and a picture ($picture)" >&2; exit 2; }

# The page at the default editor size: the description field of the picture shown.
readonly DESCRIPTION_X=300 DESCRIPTION_Y=570

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoro-measure-XXXXXX")
started=()
cleanup() {
  local i
  for (( i = ${#started[@]} - 1; i >= 0; i-- )); do
    kill -TERM -- "-${started[$i]}" 2>/dev/null || true
  done
  sleep 1
  for (( i = ${#started[@]} - 1; i >= 0; i-- )); do
    kill -KILL -- "-${started[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/.Kelvoro" "$work/tmp" "$work/config" "$work/cache" "$work/data" "$work/runtime" "$work/pictures"
chmod 700 "$work/runtime"
export HOME=$work/home TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
       XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus \
       NO_AT_BRIDGE=1 GTK_A11Y=none AVAHI_COMPAT_NOWARN=1
unset WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
cat >"$work/home/.Kelvoro/Kelvoro.ini" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="localSave" val="1"/>
  <VALUE name="localSaveFolder" val="$work/pictures"/>
</PROPERTIES>
SETTINGS

setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
started+=("$!")
until grep -q '^[0-9]' "$work/display" 2>/dev/null; do sleep 0.2; done
export DISPLAY=:$(head -n 1 "$work/display")
setsid dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$work/bus" >/dev/null 2>&1 &
started+=("$!")
until grep -q '^unix:' "$work/bus" 2>/dev/null; do sleep 0.2; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")

mkfifo "$work/control"
exec {control}<>"$work/control"
setsid "$host" --control --probe "$vst3" <"$work/control" >"$work/host.out" 2>"$work/host.err" &
started+=("$!")
host_pid=$!

send() {
  local before
  before=$(wc -l <"$work/host.out")
  echo "$*" >&"$control"
  until [ "$(wc -l <"$work/host.out")" -gt "$before" ]; do
    kill -0 "$host_pid" 2>/dev/null || { echo "the host ended" >&2; cat "$work/host.err" >&2; exit 1; }
    sleep 0.05
  done
  answer=$(sed -n "$(( before + 1 ))p" "$work/host.out")
}

# The longest wait since the last call. Asked twice: the first answer comes once the message
# thread has taken what was queued before it, which may queue more; the second after that.
block_ms() {
  send probe; local first=${answer#probe }
  send probe; local second=${answer#probe }
  awk -v a="$first" -v b="$second" 'BEGIN { printf "%.0f", (a > b ? a : b) }'
}

until grep -q '^Receiver: ' "$work/host.out"; do
  kill -0 "$host_pid" 2>/dev/null || { echo "the host ended" >&2; cat "$work/host.err" >&2; exit 1; }
  sleep 0.2
done
url=$(sed -n 's/^Receiver: //p' "$work/host.out" | head -n 1)

# The web process: WebKit's process in the host's process group.
web_pid=""
until [ -n "$web_pid" ]; do
  web_pid=$(pgrep -g "$host_pid" -f WebKitWebProcess | head -n 1 || true)
  sleep 0.2
done
( while kill -0 "$web_pid" 2>/dev/null; do
    awk '/^VmRSS/ { print $2 }' "/proc/$web_pid/status" 2>/dev/null || true
    sleep 0.1
  done ) >"$work/rss" &
rss_now() { tail -n 1 "$work/rss" | awk '{ printf "%.0f", $1 / 1024 }'; }
rss_peak() { sort -n "$work/rss" | tail -n 1 | awk '{ printf "%.0f", $1 / 1024 }'; }

# The page has loaded and asked for its pictures.
sleep 10
block_ms >/dev/null
echo "web process at start: $(rss_now) MB"

payload=$(base64 -w0 "$picture")
printf '| picture | post blocks the message thread (ms) | reply (s) | web process now / peak (MB) |\n|---|---|---|---|\n'
for i in $(seq 1 "$count"); do
  printf '{"id":"phone-%02d","picture":{"dataUrl":"data:image/jpeg;base64,%s"},"description":null}' "$i" "$payload" >"$work/body.json"
  reply=$(curl --silent --max-time 60 --noproxy '*' --http1.1 --header 'Expect:' --header 'Content-Type: application/json' \
    --data-binary "@$work/body.json" --write-out ' %{http_code} %{time_total}' "$url")
  [ "${reply%% *}" = OK ] || { echo "the receiver answered $reply" >&2; exit 1; }
  ms=$(block_ms)
  printf '| %d | %s | %s | %s / %s |\n' "$i" "$ms" "${reply##* }" "$(rss_now)" "$(rss_peak)"
done
sleep 3
echo "web process after $count pictures, settled: $(rss_now) MB (peak $(rss_peak) MB)"

if [ -n "$shots" ]; then mkdir -p "$shots"; import -window root "$shots/after-posts.png"; fi

window=$(xdotool search --onlyvisible --name '^Kelvoro$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$window")"
block_ms >/dev/null
xdotool mousemove "$(( X + DESCRIPTION_X ))" "$(( Y + DESCRIPTION_Y ))" click 1
sleep 0.5
xdotool type --delay 150 "five!"
# The page saves 1000 ms after the last keystroke.
sleep 2.5
echo "description save blocks the message thread: $(block_ms) ms"
if [ -n "$shots" ]; then import -window root "$shots/after-description.png"; fi

# Nothing else happens meanwhile: the longest wait over 31 s is the tick's.
for tick in 1 2 3; do
  block_ms >/dev/null
  sleep 31
  echo "30 s tick $tick blocks the message thread: $(block_ms) ms; web process $(rss_now) MB"
done
echo "web process at the end: $(rss_now) MB (peak $(rss_peak) MB)"
if [ -n "$shots" ]; then import -window root "$shots/at-the-end.png"; fi
send quit
