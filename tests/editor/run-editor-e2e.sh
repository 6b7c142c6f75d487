#!/usr/bin/env bash
# End-to-end test of the editor in the development host, on a display of its own:
#   run-editor-e2e.sh --host KELVORO_HOST --vst3 Kelvoro.vst3 --screenshots DIR
#
# Starts Xvfb (a free display number through -displayfd), a D-Bus session bus and kelvoro-host in
# control mode with HOME, TMPDIR and XDG_* in a temporary folder; waits for the page; posts a
# picture of a solid colour to the receiver and finds the colour on screen; types a description
# into the page and checks the saved state block holds it; opens the full-screen viewer and closes
# it with Escape. Screenshots of each step go into DIR. Every process it started is stopped on
# every way out; a failure exits non-zero with the reason.
set -euo pipefail

# Network only on loopback: as root, the whole test runs in a network namespace of its own where
# only lo is up, so nothing the plug-in does (its receiver, its DNS-SD advertisement, its cloud
# client's periodic check) reaches the real network. Without root it runs in the machine's.
if [ "${KELVORO_E2E_NAMESPACE:-}" != 1 ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null \
   && command -v ip >/dev/null && unshare --net --fork true 2>/dev/null; then
  export KELVORO_E2E_NAMESPACE=1
  exec unshare --net --fork --kill-child=SIGTERM -- "$0" "$@"
fi
if [ "${KELVORO_E2E_NAMESPACE:-}" = 1 ]; then
  ip link set lo up
  echo "In a network namespace of its own (loopback only)"
else
  echo "In the machine's network namespace (not root): the plug-in may reach the network"
fi

host="" vst3="" shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --host) host=$2; shift 2 ;;
    --vst3) vst3=$2; shift 2 ;;
    --screenshots) shots=$2; shift 2 ;;
    *) echo "usage: $0 --host KELVORO_HOST --vst3 BUNDLE --screenshots DIR" >&2; exit 2 ;;
  esac
done
[ -n "$host" ] && [ -n "$vst3" ] && [ -n "$shots" ] || { echo "usage: $0 --host KELVORO_HOST --vst3 BUNDLE --screenshots DIR" >&2; exit 2; }

# The page at the default editor size (850x650): where its controls are, relative to the
# editor's top-left corner, as measured on a screenshot of the page with one picture.
readonly EDITOR_WIDTH=850 EDITOR_HEIGHT=650
readonly DESCRIPTION_X=300 DESCRIPTION_Y=570      # the description textarea (data-test="description")
readonly FULLSCREEN_X=779 FULLSCREEN_Y=576        # "Open in fullscreen" (data-test="fullscreen"), left
                                                  # of "Open in browser" (the picture has a file)
readonly SCREEN_WIDTH=1280 SCREEN_HEIGHT=1024
readonly COLOUR='#ff00cc'                         # the posted picture: found nowhere else on the page
readonly DESCRIPTION='é 日本 📷'
readonly PICTURE_ID=e2e-picture-1
readonly STORED_LIMIT=64                          # the stored picture's size limit, in pixels

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in Xvfb xdotool import convert compare xwininfo curl jq dbus-daemon setsid base64; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/ensure-deps.sh installs it)"
done
[ -x "$host" ] || fail "no host program at $host"
[ -d "$vst3" ] || fail "no VST3 bundle at $vst3"
host=$(realpath "$host")
vst3=$(realpath "$vst3")

rm -rf "$shots"
mkdir -p "$shots"
shots=$(realpath "$shots")
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoro-editor-e2e-XXXXXX")

# Processes started here, each the leader of a process group of its own (setsid), so that
# stopping one also stops what it started (the web view's child and WebKit's processes).
started=()
host_pid=""

stop_group() {
  local pid=$1 i
  kill -TERM -- "-$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 -- "-$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "${control:-}" ]; then exec {control}>&-; fi
  # The host first (it may still be saving), the bus and the display last.
  local i
  for (( i = ${#started[@]} - 1; i >= 0; i-- )); do
    stop_group "${started[$i]}"
  done
  if [ "$status" -ne 0 ] && [ -f "$work/host.err" ]; then
    echo "--- host output ---" >&2
    cat "$work/host.out" >&2 2>/dev/null || true
    echo "--- host errors (last 40 lines) ---" >&2
    tail -n 40 "$work/host.err" >&2 || true
  fi
  rm -rf "$work"
  echo "Screenshots: $shots"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits until the command succeeds: wait_for SECONDS WHAT COMMAND...
wait_for() {
  local seconds=$1 what=$2; shift 2
  local end=$(( SECONDS + seconds ))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out after ${seconds}s waiting for $what"
    host_alive || fail "kelvoro-host ended while waiting for $what"
    sleep 0.2
  done
}

host_alive() {
  [ -z "$host_pid" ] || kill -0 "$host_pid" 2>/dev/null
}

#-------------------------------------------------------------------------------------------------
# A home of its own: JUCE writes the web view's launcher into TMPDIR and leaves folders in the
# cache and data folders; no system bus, so the receiver advertises nothing on the real network.
mkdir -p "$work/home" "$work/tmp" "$work/config" "$work/cache" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
       XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus
export NO_AT_BRIDGE=1 GTK_A11Y=none AVAHI_COMPAT_NOWARN=1
unset WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# Saving to a folder on, and a local size limit far below the posted picture's: the viewer must
# show the full-size copy (the received bytes, decoded when it opens), not the stored picture.
mkdir -p "$work/home/.Kelvoro"
cat >"$work/home/.Kelvoro/Kelvoro.ini" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="localSave" val="1"/>
  <VALUE name="localSaveFolder" val="$work/pictures"/>
  <VALUE name="resizeMaxDimensionLocal" val="$STORED_LIMIT"/>
</PROPERTIES>
SETTINGS

# The display: Xvfb writes the number it took to the descriptor once it accepts clients.
setsid Xvfb -displayfd 3 -screen 0 "${SCREEN_WIDTH}x${SCREEN_HEIGHT}x24" -nolisten tcp -noreset \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
started+=("$!")
xvfb_pid=$!
wait_for 30 "Xvfb to start" grep -q '^[0-9]' "$work/display"
kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n 1 "$work/display")
echo "Display $DISPLAY"

# A session bus of its own: WebKitGTK and GTK look for one, and without it GLib would start a
# bus through dbus-launch that nobody stops.
setsid dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$work/bus" >"$work/bus.log" 2>&1 &
started+=("$!")
wait_for 30 "the D-Bus session bus" grep -q '^unix:' "$work/bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")

# The host, reading its commands from a FIFO held open here.
mkfifo "$work/control"
exec {control}<>"$work/control"
setsid "$host" --control "$vst3" <"$work/control" >"$work/host.out" 2>"$work/host.err" &
started+=("$!")
host_pid=$!

# Sends a command and waits for its answer (the next line on the host's output). The line count is
# read again at every try.
output_grew_past() {
  [ "$(wc -l <"$work/host.out")" -gt "$1" ]
}
command_count=0
send() {
  local before
  before=$(wc -l <"$work/host.out")
  echo "$*" >&"$control"
  wait_for 30 "an answer to '$*'" output_grew_past "$before"
  answer=$(sed -n "$(( before + 1 ))p" "$work/host.out")
}

#-------------------------------------------------------------------------------------------------
# grab: a screenshot of the whole screen into $work/screen.png; keep NAME: that one into the
# screenshots folder, numbered in order.
grab() {
  import -window root "$work/screen.png"
}
step=0
keep() {
  step=$(( step + 1 ))
  cp "$work/screen.png" "$shots/$(printf '%02d' "$step")-$1.png"
}

# The editor's part of a screenshot: crop FILE OUT
crop_editor() {
  convert "$1" -crop "${EDITOR_WIDTH}x${EDITOR_HEIGHT}+${editor_x}+${editor_y}" +repage "$2"
}

# How many pixels of a screenshot have the picture's colour: colour_pixels FILE [GEOMETRY [COLOUR]];
# the editor's part by default.
colour_pixels() {
  local colour=${3:-$COLOUR}
  convert "$1" -crop "${2:-${EDITOR_WIDTH}x${EDITOR_HEIGHT}+${editor_x}+${editor_y}}" +repage \
    -fuzz 12% -fill black +opaque "$colour" -fill white -opaque "$colour" \
    -precision 12 -format '%[fx:round(mean*w*h)]' info:
}

# Visible top-level windows covering the whole screen, one id a line.
fullscreen_windows() {
  local id
  for id in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
    local info
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    grep -q 'Map State: IsViewable' <<<"$info" || continue
    [ "$(awk '/^  Width:/ { print $2 }' <<<"$info")" = "$SCREEN_WIDTH" ] || continue
    [ "$(awk '/^  Height:/ { print $2 }' <<<"$info")" = "$SCREEN_HEIGHT" ] || continue
    echo "$id"
  done
}

# The JSON text of a saved state block: u32 XML length, XML block, u32 JSON length, JSON text.
block_json() {
  local file=$1 xml_length json_length
  xml_length=$(od -An -tu4 -N4 -j0 "$file" | tr -d ' ')
  json_length=$(od -An -tu4 -N4 -j$(( 4 + xml_length )) "$file" | tr -d ' ')
  [ -n "$json_length" ] || return 1
  tail -c +$(( 4 + xml_length + 4 + 1 )) "$file" | head -c "$json_length"
}

#-------------------------------------------------------------------------------------------------
echo "== host and editor window"
wait_for 90 "the host to print its receiver" grep -q '^Receiver: ' "$work/host.out"
url=$(sed -n 's/^Receiver: //p' "$work/host.out" | head -n 1)
[[ $url =~ ^http://127\.0\.0\.1:[0-9]+/picture$ ]] || fail "unexpected receiver line: $url"
echo "Receiver $url"

window_listed() {
  window=$(xdotool search --onlyvisible --name '^Kelvoro$' 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
wait_for 30 "the editor's window" window_listed
eval "$(xdotool getwindowgeometry --shell "$window")"
editor_x=$X editor_y=$Y
[ "$WIDTH" = "$EDITOR_WIDTH" ] && [ "$HEIGHT" = "$EDITOR_HEIGHT" ] \
  || fail "the editor's window is ${WIDTH}x${HEIGHT}, not ${EDITOR_WIDTH}x${EDITOR_HEIGHT}"
echo "Editor window $window at $editor_x,$editor_y"

echo "== page"
# Drawn: many colours in the editor, and the same picture twice in a row.
grab
keep editor-opened
page_drawn() {
  grab
  crop_editor "$work/screen.png" "$work/now.png"
  local colours
  colours=$(convert "$work/now.png" -unique-colors -format '%w' info:)
  if [ "$colours" -gt 16 ] && [ -f "$work/before.png" ] \
     && [ "$(compare -metric AE "$work/now.png" "$work/before.png" null: 2>&1 || true)" = 0 ]; then
    return 0
  fi
  mv "$work/now.png" "$work/before.png"
  sleep 0.5
  return 1
}
wait_for 90 "the page to be drawn in the editor" page_drawn
keep page-loaded
[ "$(colour_pixels "$work/screen.png")" -lt 50 ] || fail "the page shows the picture's colour before any picture came"

echo "== picture"
# White stripes 4 pixels wide: sharp in the full-size copy, blurred away in the stored one.
stripes=()
for x in $(seq 0 32 639); do stripes+=(-draw "rectangle $x,0 $(( x + 3 )),479"); done
convert -size 640x480 "xc:$COLOUR" -fill white "${stripes[@]}" -quality 95 "$work/picture.jpg"
printf '{"id":"%s","picture":{"dataUrl":"data:image/jpeg;base64,%s"},"description":null}' \
  "$PICTURE_ID" "$(base64 -w0 "$work/picture.jpg")" >"$work/body.json"
reply=$(curl --silent --show-error --max-time 20 --noproxy '*' --http1.1 --header 'Expect:' \
  --header 'Content-Type: application/json' --data-binary "@$work/body.json" \
  --write-out ' %{http_code}' "$url") || fail "curl could not post to $url"
[ "$reply" = "OK 200" ] || fail "the receiver answered '$reply'"

picture_shown() {
  grab
  [ "$(colour_pixels "$work/screen.png")" -gt 20000 ] && return 0
  sleep 0.3
  return 1
}
wait_for 30 "the picture's colour on screen" picture_shown
keep picture-shown
echo "The picture shows ($(colour_pixels "$work/screen.png") pixels of $COLOUR)"
find "$work/pictures" -name "*-$PICTURE_ID.jpeg" | grep -q . || fail "the received picture was not saved to the folder"

echo "== description"
xdotool mousemove "$(( editor_x + DESCRIPTION_X ))" "$(( editor_y + DESCRIPTION_Y ))" click 1
sleep 0.5
xdotool type --delay 150 "$DESCRIPTION"
grab
keep description-typed
# The page sends the text 1000 ms after the last keystroke (on a busy machine a pause between two
# keystrokes may send a part first): the saved state is read until it holds the whole text.
description_saved() {
  send save-state "$work/state.bin"
  [ "$answer" = saved ] || fail "save-state answered '$answer'"
  json=$(block_json "$work/state.bin") || fail "the saved block does not read"
  saved_description=$(jq -r --arg id "$PICTURE_ID" '.[$id].description // empty' <<<"$json") \
    || fail "the saved block's JSON does not parse: $json"
  [ "$saved_description" = "$DESCRIPTION" ] && return 0
  echo "The saved description is '$saved_description' so far"
  sleep 0.5
  return 1
}
wait_for 30 "the saved description to be '$DESCRIPTION'" description_saved
echo "Saved description: $saved_description"

echo "== full-screen viewer"
[ -z "$(fullscreen_windows)" ] || fail "a full-screen window is there before the viewer was opened"
xdotool mousemove "$(( editor_x + FULLSCREEN_X ))" "$(( editor_y + FULLSCREEN_Y ))" click 1
viewer_open() { viewer=$(fullscreen_windows | head -n 1); [ -n "$viewer" ]; }
wait_for 20 "the full-screen viewer" viewer_open
# Drawn once it shows the picture's colour; the full-size copy's white stripes, which the stored
# picture has blurred away, tell the two apart.
viewer_shows_picture() {
  grab
  [ "$(colour_pixels "$work/screen.png" "${SCREEN_WIDTH}x${SCREEN_HEIGHT}+0+0")" -gt 200000 ]
}
wait_for 20 "the viewer to show the picture" viewer_shows_picture
keep viewer-open
viewer_shows_full_size() {
  white=$(colour_pixels "$work/screen.png" "${SCREEN_WIDTH}x${SCREEN_HEIGHT}+0+0" white)
  [ "$white" -gt 50000 ] && return 0
  grab
  return 1
}
wait_for 20 "the viewer to show the full-size copy, not the stored picture" viewer_shows_full_size
echo "The viewer shows the full-size copy ($white pixels of its white stripes)"
# Without a window manager the keyboard goes to the window under the pointer.
xdotool mousemove $(( SCREEN_WIDTH / 2 )) $(( SCREEN_HEIGHT / 2 ))
xdotool key Escape
viewer_closed() { [ -z "$(fullscreen_windows)" ]; }
wait_for 20 "the viewer to close on Escape" viewer_closed
grab
keep viewer-closed

echo "== quit"
send quit
[ "$answer" = bye ] || fail "quit answered '$answer'"
end=$(( SECONDS + 30 ))
while kill -0 "$host_pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$end" ] || fail "kelvoro-host did not exit after quit"
  sleep 0.2
done
wait "$host_pid" && host_status=0 || host_status=$?
host_pid=""
[ "$host_status" -eq 0 ] || fail "kelvoro-host exited with $host_status"

echo "PASS: editor end-to-end"
