#!/usr/bin/env bash
# Times the picture intake: the in-process benchmark (the intake alone, then addPicture with
# saving to a folder off and on), one intake per process side by side with other image tools on
# the same pictures, the memory the store adds for 20 phone pictures, and saving and restoring
# the project state.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_prerequisites hyperfine libvips-tools imagemagick libjpeg-turbo-progs
build=$root/build
configure_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target picture_intake_benchmark picture-intake picture_memory_benchmark state_block_benchmark

fixtures=${KELVORO_FIXTURES_DIR:-$root/../shared/fixtures}
jpeg=$fixtures/phone-4032x3024.jpg
png=$fixtures/screenshot-2400x1600.png
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$build/benchmarks/picture_intake_benchmark"

hyperfine -N -w 1 -r 10 \
  "$build/benchmarks/picture-intake $jpeg $out/k.jpg" \
  "vipsthumbnail $jpeg -s 2268 -o $out/v.jpg" \
  "convert $jpeg -resize 2268x2268 $out/m.jpg" \
  "sh -c 'djpeg -scale 9/16 $jpeg | cjpeg > $out/d.jpg'"

hyperfine -N -w 1 -r 10 \
  "$build/benchmarks/picture-intake $png $out/kp.jpg" \
  "vipsthumbnail $png -s 2268 -o $out/vp.jpg" \
  "convert $png -resize 2268x2268 $out/mp.jpg"

"$build/benchmarks/picture_memory_benchmark" 20
"$build/benchmarks/state_block_benchmark"
