#!/bin/bash
# Builds the raw decoding fuzz targets with clang and libFuzzer into build/fuzz-raw.
# Run one with its seed corpus, e.g.:
#   build/fuzz-raw/raw_dng_fuzz fuzz/corpus/raw_dng -max_total_time=60
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/fuzz-raw
mkdir -p "$out"
json="$(dirname "$(find /usr/include -name json.hpp -path '*nlohmann*' | head -1)")/.."
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Ilibs -I"$json" -DPM_HAVE_ZLIB=1)
core=(libs/base/*.cpp libs/tiff/*.cpp libs/raw/*.cpp)
for target in raw_ljpeg_fuzz raw_dng_fuzz; do
  clang++ "${flags[@]}" "fuzz/$target.cpp" "${core[@]}" -lz -o "$out/$target"
  echo "$out/$target"
done
