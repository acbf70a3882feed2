#!/bin/bash
# Regenerates the built-in spectral matrix table from ../shared/camera-ssf.
set -euo pipefail
cd "$(dirname "$0")/.."
data="${1:-../shared/camera-ssf}"
build=build/spectral-gen
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPM_BENCH=OFF >/dev/null
cmake --build "$build" --target spectral_table_gen -j 2
"$build/bin/spectral_table_gen" "$data" libs/rawcolor/spectral_table_data.inc
