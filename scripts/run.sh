#!/usr/bin/env bash
# Builds the Kelvoro VST3, installs it into ~/.vst3 and loads it in the development host.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_prerequisites
build=$root/build
configure_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target Kelvoro_VST3 kelvoro-host

bundle=$(find "$build/plugin/Kelvoro_artefacts" -maxdepth 3 -name Kelvoro.vst3 -type d | head -n 1)
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Kelvoro.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Kelvoro.vst3"

"$build/tools/host/kelvoro-host" "$HOME/.vst3/Kelvoro.vst3"
