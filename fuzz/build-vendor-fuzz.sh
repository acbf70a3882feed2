#!/bin/bash
# Builds the vendor raw fuzz target with clang and libFuzzer into build/fuzz-vendor.
# Run it with its seed corpus (libFuzzer adds what it finds, so give it a copy):
#   cp -r fuzz/corpus/raw_vendor /tmp/c && build/fuzz-vendor/raw_vendor_fuzz /tmp/c -max_total_time=60
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/fuzz-vendor
mkdir -p "$out/obj"
json="$(dirname "$(find /usr/include -name json.hpp -path '*nlohmann*' | head -1)")/.."
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -Ilibs -I"$json" -DPM_HAVE_ZLIB=1)
objs=()
for src in libs/base/*.cpp libs/tiff/*.cpp libs/raw/*.cpp; do
  obj="$out/obj/$(echo "$src" | tr / _).o"
  [ "$obj" -nt "$src" ] || clang++ "${flags[@]}" -c "$src" -o "$obj"
  objs+=("$obj")
done
clang++ "${flags[@]}" -fsanitize=fuzzer fuzz/raw_vendor_fuzz.cpp "${objs[@]}" -lz -ljpeg -ljxl -o "$out/raw_vendor_fuzz"
echo "$out/raw_vendor_fuzz"
