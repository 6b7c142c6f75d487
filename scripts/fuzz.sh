#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build-fuzz and runs each over its
# corpus for a fixed time. Any crash, sanitizer report, leak, or single allocation beyond the
# decode budget fails the run; the input that did it is left in build-fuzz/fuzz-findings/<name>/
# (keep it in tests/fuzz/corpus/<name>/ as a regression case once the fault is fixed).
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [NAME...]     (default 20 s each, every target)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${1:-20}
# The same seed every run, so that what a run explores depends on the code, not on luck;
# FUZZ_SEED=0 lets libFuzzer pick one for exploring by hand.
seed=${FUZZ_SEED:-1}
shift || true
ensure_prerequisites clang-14 libclang-rt-14-dev

build="$root/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -G Ninja -S "$root" -B "$build" -DKELVORO_JUCE_DIR="$KELVORO_JUCE_DIR" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORO_FUZZ=ON -DKELVORO_BUILD_TESTS=OFF
fi
cmake --build "$build" --target kelvoro_fuzzers

# A single allocation beyond the decode budget (256 MB) is a fault; the resident limit leaves room
# for the sanitizers' own memory on top of one budgeted decode.
malloc_limit_mb=256
rss_limit_mb=1536
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

failed=()
while read -r name program corpus; do
  [ -n "$name" ] || continue
  if [ "$#" -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  findings="$build/fuzz-findings/$name"
  work="$build/fuzz-corpus/$name"
  mkdir -p "$findings" "$work"
  echo "== Fuzzing $name for $seconds s"
  # New inputs go into a working copy; the repository's corpus is only read. A decode that fills
  # the budget takes seconds under the sanitizers, longer on a busy machine: an input is called
  # hung only after 120 s.
  if ! "$program" -seed="$seed" -max_total_time="$seconds" -timeout=120 -rss_limit_mb="$rss_limit_mb" \
        -malloc_limit_mb="$malloc_limit_mb" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "$corpus" 2>&1 | tail -n 40; then
    failed+=("$name")
  fi
done < "$build/fuzzers.txt"

if [ "${#failed[@]}" -gt 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]} (inputs in $build/fuzz-findings)" >&2
  exit 1
fi
echo "Fuzzing found nothing."
