#!/usr/bin/env bash
# Runs every test: the C++ tests in an optimised build and the page's against its archive, the C++
# tests again under ASan/UBSan, the fuzz targets for a fixed time, the threaded ones under TSan.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Chromium drives the page tests; the fonts give its screenshots legible text. The receiver's
# tests run dbus and avahi inside a network namespace of their own and post with curl.
ensure_prerequisites chromium fonts-dejavu-core avahi-daemon avahi-utils dbus curl iproute2
# CTEST_PARALLEL_LEVEL, when set, holds the test runs to fewer at once on a shared machine.
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# CI works on a clean clone on a disk that may not hold two builds at once: there a build goes as
# soon as its tests have passed. Elsewhere the folders stay, so the next run only rebuilds changes.
finished_with() {
  if [ -n "${CI:-}" ]; then rm -rf "$1"; fi
}

echo "== Tests (RelWithDebInfo)"
configure_build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

echo "== Page tests"
with_page_node "$root/webui/run-tests.sh" --archive "$root/build/webui/Archive.zip" --output "$root/build/webui-test-output"
finished_with "$root/build"

echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$root/tests/support/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
configure_build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKELVORO_SANITIZE=address,undefined -DKELVORO_BUILD_BENCHMARKS=OFF
cmake --build "$root/build-asan"
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
finished_with "$root/build-asan"

echo "== Fuzz targets (clang, libFuzzer under ASan/UBSan, a fixed time each)"
"$root/scripts/fuzz.sh"
finished_with "$root/build-fuzz"

echo "== Threaded tests under ThreadSanitizer"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/support/tsan.supp
configure_build "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORO_SANITIZE=thread -DKELVORO_BUILD_BENCHMARKS=OFF
cmake --build "$root/build-tsan" --target core_test cloud_test receiver_test editor_test
"$root/build-tsan/tests/core/core_test"
# The server thread, the DNS-SD thread and their starters (the namespace tests need root).
AVAHI_COMPAT_NOWARN=1 "$root/build-tsan/tests/receiver/receiver_test"
# The 47 MB download limit is a size check, too slow for its time-out under TSan's slowdown.
"$root/build-tsan/tests/cloud/cloud_test" --gtest_filter=-PictureDownload.AFileBeyondTheByteLimitIsNotTaken
# The editor's tree listener and settings reads while host threads write them.
"$root/build-tsan/tests/editor/editor_test"
unset TSAN_OPTIONS
finished_with "$root/build-tsan"

echo "All tests passed."
