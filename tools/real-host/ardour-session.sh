#!/usr/bin/env bash
# Runs the built Kelvoro VST3 inside a real host: Debian's Ardour 7 headless (ardour7-lua) on
# JACK's dummy driver, with HOME and the XDG folders in a work folder of its own, so the
# developer's own settings and Ardour configuration stay untouched. See README.md here.
#
#   ardour-session.sh start BUNDLE [--load SESSION_FOLDER] [--settings INI] [--work DIR]
#       prints WORK=, SESSION=, PID=, PORT= lines (shell assignments) once the receiver listens
#   ardour-session.sh port|pid|session WORK
#   ardour-session.sh post WORK PICTURE [ID]     posts a JPEG or PNG to the receiver
#   ardour-session.sh save WORK                  saves the session, prints its file
#   ardour-session.sh chunk SESSION_FILE         prints the plug-in's chunk (base64, as saved)
#   ardour-session.sh state SESSION_FILE         writes the plug-in's state block to stdout
#   ardour-session.sh replace-state SESSION_FILE STATE_FILE
#                                                puts a state block (raw bytes) in its place
#   ardour-session.sh stop WORK                  ends the host (without saving) and JACK
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
session_name=kelvoro
start_timeout=${KELVORO_REAL_HOST_TIMEOUT:-120}
command_timeout=60

fail() { echo "ardour-session.sh: $*" >&2; exit 1; }

# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds, at most SECONDS.
wait_for() {
  local seconds=$1 what=$2; shift 2
  local end=$(( SECONDS + seconds ))
  until "$@"; do
    (( SECONDS < end )) || fail "timed out after ${seconds} s waiting for $what"
    sleep 0.2
  done
}

alive() { kill -0 "$1" 2>/dev/null; }

host_environment() {
  local work=$1
  export HOME=$work/home TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
         XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
  export JACK_DEFAULT_SERVER=$(cat "$work/jack-server") JACK_NO_START_SERVER=1
  export AVAHI_COMPAT_NOWARN=1 NO_AT_BRIDGE=1
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
}

# The receiver's port: a listening TCP socket of the host's process in the receiver's range.
listening_port() {
  local pid=$1
  ss -ltnpH 2>/dev/null | awk -v pid="pid=$pid," '
    index($0, pid) { n = split($4, a, ":"); p = a[n] + 0; if (p >= 9000 && p <= 9998) { print p; exit } }'
}

has_port_or_ended() { [ -n "$(listening_port "$1")" ] || ! alive "$1"; }

host_answered() { grep -Eq "^(done|failed) $2 " "$1/host.out" || ! alive "$(cat "$1/host.pid")"; }

# send WORK WORD: sends one command to the host and prints the rest of its "done" line.
send() {
  local work=$1 word=$2 number answer
  [ -p "$work/control" ] || fail "$work is not a running host's work folder"
  number=$(( $(cat "$work/last-command" 2>/dev/null || echo 0) + 1 ))
  echo "$number" >"$work/last-command"
  echo "$number $word" >"$work/control"
  wait_for "$command_timeout" "the host to answer '$word'" host_answered "$work" "$number"
  answer=$(grep -E "^(done|failed) $number " "$work/host.out" | head -n 1) \
    || fail "the host ended before it answered '$word' (see $work/host.err)"
  case $answer in
    "done $number "*) echo "${answer#"done $number "}" ;;
    *) fail "'$word': ${answer#"failed $number "}" ;;
  esac
}

start() {
  local bundle="" load="" settings="" work=""
  while (( $# )); do
    case $1 in
      --load) load=$2; shift 2 ;;
      --settings) settings=$2; shift 2 ;;
      --work) work=$2; shift 2 ;;
      -*) fail "unknown option $1" ;;
      *) bundle=$1; shift ;;
    esac
  done
  [ -d "$bundle/Contents" ] || fail "not a VST3 bundle: '$bundle'"
  bundle=$(cd "$bundle" && pwd)
  command -v ardour7-lua >/dev/null && command -v jackd >/dev/null \
    || fail "needs Ardour 7 and JACK: apt-get install --no-install-recommends ardour jackd2"
  if [ -n "$load" ]; then
    load=$(cd "$load" && pwd)
    [ -f "$load/$session_name.ardour" ] || fail "no $session_name.ardour in $load"
  fi

  if [ -z "$work" ]; then work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoro-real-host.XXXXXX"); fi
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  mkdir -p "$work/home/.vst3" "$work/tmp" "$work/config" "$work/cache" "$work/data" "$work/runtime"
  chmod 700 "$work/runtime"
  # A JACK server name of this work folder's own: other hosts and JACK users are not touched.
  echo "kelvoro-real-host-$$-$RANDOM" >"$work/jack-server"
  host_environment "$work"
  if [ -n "$settings" ]; then
    mkdir -p "$HOME/.Kelvoro"
    cp "$settings" "$HOME/.Kelvoro/Kelvoro.ini"
  fi

  # Ardour finds VST3 bundles in ~/.vst3 (this work folder's) and reads the scanner's cache.
  ln -sfn "$bundle" "$HOME/.vst3/$(basename "$bundle")"
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/$(basename "$bundle")" \
    >"$work/scan.log" 2>&1 || fail "the VST3 scanner failed on $bundle (see $work/scan.log)"

  # Whatever fails from here on leaves no JACK or host running.
  trap 'stop "$work" >/dev/null 2>&1' EXIT
  setsid jackd --no-realtime -d dummy -r 48000 -p 1024 >"$work/jack.log" 2>&1 </dev/null &
  echo $! >"$work/jack.pid"
  jack_wait --wait --timeout "$start_timeout" >/dev/null 2>&1 \
    || fail "JACK did not start (see $work/jack.log)"

  local session_folder
  if [ -n "$load" ]; then
    session_folder=$load
    set -- load "$session_folder" "$session_name"
  else
    session_folder=$work/session
    set -- create "$session_folder" "$session_name"
  fi
  # Commands arrive through a FIFO held open read-write by the host itself, so it never sees an
  # end of input between two commands.
  rm -f "$work/control"
  mkfifo "$work/control"
  setsid ardour7-lua "$here/host-session.lua" "$@" <>"$work/control" >"$work/host.out" 2>"$work/host.err" &
  local pid=$!
  echo "$pid" >"$work/host.pid"
  echo 0 >"$work/last-command"

  wait_for "$start_timeout" "the host to open the session" host_answered "$work" 0
  grep -q '^done 0 started' "$work/host.out" \
    || fail "the host did not start: $(sed -n 's/^failed 0 //p' "$work/host.out") (see $work/host.err)"
  wait_for "$start_timeout" "the plug-in's receiver to listen" has_port_or_ended "$pid"
  alive "$pid" || fail "the host ended before the receiver listened (see $work/host.err)"
  trap - EXIT

  echo "WORK=$work"
  echo "SESSION=$session_folder"
  echo "PID=$pid"
  echo "PORT=$(listening_port "$pid")"
}

stop() {
  local work=$1 pid jack
  pid=$(cat "$work/host.pid" 2>/dev/null || true)
  if [ -n "$pid" ] && alive "$pid"; then
    (send "$work" quit >/dev/null) || true
    ended() { ! alive "$pid"; }
    if ! (wait_for "$command_timeout" "the host to end" ended); then
      kill -- "-$pid" 2>/dev/null || true
    fi
  fi
  jack=$(cat "$work/jack.pid" 2>/dev/null || true)
  if [ -n "$jack" ] && alive "$jack"; then
    kill "$jack"
    jack_ended() { ! alive "$jack"; }
    wait_for "$command_timeout" "JACK to end" jack_ended
  fi
}

post() {
  local work=$1 picture=$2 id=${3:-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')} type
  case $picture in
    *.png|*.PNG) type=png ;;
    *) type=jpeg ;;
  esac
  local body=$work/tmp/post-$id.json
  printf '{"id":"%s","picture":{"dataUrl":"data:image/%s;base64,%s"},"description":null}' \
    "$id" "$type" "$(base64 -w0 "$picture")" >"$body"
  curl --silent --show-error --max-time 60 --noproxy '*' --http1.1 \
    --header 'Content-Type: application/json' --data-binary "@$body" \
    --write-out ' %{http_code}\n' "http://127.0.0.1:$(listening_port "$(cat "$work/host.pid")")/picture"
  rm -f "$body"
}

command=${1:-}
(( $# )) && shift
case $command in
  start) start "$@" ;;
  stop) stop "$1" ;;
  save) send "$1" save | sed 's/^saved //' ;;
  port) listening_port "$(cat "$1/host.pid")" ;;
  pid) cat "$1/host.pid" ;;
  session) sed -n 's/^done 0 started //p' "$1/host.out" ;;
  post) post "$@" ;;
  chunk|state) "$here/session-state.py" "$command" "$1" ;;
  replace-state) "$here/session-state.py" replace "$1" "$2" ;;
  *) sed -n '5,15s/^# \{0,1\}//p' "$0"; exit 2 ;;
esac
