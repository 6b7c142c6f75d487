#!/usr/bin/env bash
# Runs a test program inside a network and mount namespace of its own, with a D-Bus system bus
# and an avahi daemon that exist only there: their multicast never leaves the namespace, and the
# machine's own bus and daemon (if any) are out of reach. Only loopback is up in the namespace.
#
# Usage: run-in-namespace.sh [--without-dns-sd-library] PROGRAM [ARGUMENTS...]
#   --without-dns-sd-library  hides libdns_sd.so.1 from the program (and starts no daemons).
# Needs root (CI runs the tests as root); exits 77, counted as skipped, without it.
set -euo pipefail
trap 'echo "run-in-namespace.sh: failed at line $LINENO" >&2' ERR

if [ "${KELVORO_RECEIVER_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run-in-namespace.sh: needs root for its network namespace; skipped" >&2
    exit 77
  fi
  for tool in unshare ip mount dbus-daemon avahi-daemon avahi-browse; do
    command -v "$tool" >/dev/null || { echo "run-in-namespace.sh: $tool is missing (see scripts/ensure-deps.sh)" >&2; exit 1; }
  done
  export KELVORO_RECEIVER_NAMESPACE=1
  exec unshare --net --mount --fork -- "$0" "$@"
fi

# From here on: inside the namespaces.
without_library=0
if [ "${1:-}" = "--without-dns-sd-library" ]; then
  without_library=1
  shift
fi

# Mounts made here stay here; /run gets a fresh tmpfs for the bus socket and the daemon's files.
mount --make-rprivate /
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
ip link set lo up

export AVAHI_COMPAT_NOWARN=1
pids=()
cleanup() {
  local status=$? pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$status" -ne 0 ] && [ -s /run/daemons.log ]; then
    echo "== daemon output" >&2
    cat /run/daemons.log >&2
  fi
}
trap cleanup EXIT

if [ "$without_library" = 1 ]; then
  # awk reads to the end: an early exit would fail the pipeline with SIGPIPE in ldconfig.
  library=$(ldconfig -p | awk '/libdns_sd\.so\.1 / && ! found { print $NF; found = 1 }')
  if [ -n "$library" ]; then
    mount --bind /dev/null "$(readlink -f "$library")"
  fi
else
  dbus-daemon --system --nofork --nopidfile 2>>/run/daemons.log &
  pids+=($!)
  for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.05; done

  avahi-daemon --no-chroot --no-drop-root --no-rlimits 2>>/run/daemons.log &
  pids+=($!)
  for _ in $(seq 100); do avahi-daemon --check 2>/dev/null && break; sleep 0.05; done
  avahi-daemon --check || { echo "run-in-namespace.sh: avahi-daemon did not start" >&2; exit 1; }
fi

# The test program keeps this namespace's own system bus, where its avahi daemon listens.
export KELVORO_TEST_KEEP_SYSTEM_BUS=1
"$@"
