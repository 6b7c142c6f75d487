# Shared by the run and test commands: installs what is missing and configures a build folder.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# JUCE's large translation units need up to ~2.5 GB each under the sanitizers: run no more
# compilers at once than the memory holds.
memory_jobs=$(( $(awk '/MemTotal/ { print $2 }' /proc/meminfo) / (2600 * 1024) ))
cpu_jobs=$(nproc)
parallel=$(( memory_jobs < cpu_jobs ? memory_jobs : cpu_jobs ))
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(( parallel > 0 ? parallel : 1 ))}

ensure_prerequisites() {
  "$root/scripts/ensure-deps.sh" "$@"
  juce_dir=$("$root/scripts/fetch-juce.sh")
  export KELVORO_JUCE_DIR=$juce_dir
  # Empty when the system's Node fits the page's tools; else the cached Node's folder.
  node_dir=$("$root/scripts/ensure-node.sh")
  export KELVORO_NODE_DIR=$node_dir
}

# with_page_node COMMAND...: runs a command of the page's with the Node that fits first on PATH.
with_page_node() {
  PATH="${KELVORO_NODE_DIR:+$KELVORO_NODE_DIR:}$PATH" "$@"
}

# configure_build DIR [cmake options...]: configures once; later runs reuse the folder.
configure_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -G Ninja -S "$root" -B "$dir" -DKELVORO_JUCE_DIR="$KELVORO_JUCE_DIR" \
      -DKELVORO_NODE_DIR="${KELVORO_NODE_DIR:-}" "$@"
  fi
}
