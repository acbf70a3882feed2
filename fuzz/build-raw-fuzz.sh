#!/bin/bash
# Builds the raw decoding fuzz targets with clang and libFuzzer into build/fuzz-raw.
# Run one with its seed corpus, e.g.:
#   cp -r fuzz/corpus/raw_dng /tmp/c && build/fuzz-raw/raw_dng_fuzz /tmp/c -max_total_time=60
# (libFuzzer adds what it finds to the corpus folder, so give it a copy).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/fuzz-raw
mkdir -p "$out/obj"
json="$(dirname "$(find /usr/include -name json.hpp -path '*nlohmann*' | head -1)")/.."
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address -Ilibs -I"$json" -DPM_HAVE_ZLIB=1)
# Compiles the sources once; echoes the object files.
compile() {
  local src obj
  for src in "$@"; do
    obj="$out/obj/$(echo "$src" | tr / _).o"
    [ "$obj" -nt "$src" ] || clang++ "${flags[@]}" -c "$src" -o "$obj" >&2
    echo "$obj"
  done
}
ljpeg=$(compile libs/base/*.cpp libs/raw/raw_image.cpp libs/raw/jpeg_huffman.cpp libs/raw/lossless_jpeg.cpp)
clang++ "${flags[@]}" -fsanitize=fuzzer fuzz/raw_ljpeg_fuzz.cpp $ljpeg -o "$out/raw_ljpeg_fuzz"
echo "$out/raw_ljpeg_fuzz"
dng=$(compile libs/base/*.cpp libs/tiff/*.cpp libs/raw/*.cpp)
clang++ "${flags[@]}" -fsanitize=fuzzer fuzz/raw_dng_fuzz.cpp $dng -lz -ljpeg -ljxl -o "$out/raw_dng_fuzz"
echo "$out/raw_dng_fuzz"
opcode=$(compile libs/base/*.cpp libs/raw/raw_image.cpp libs/raw/opcode_parse.cpp libs/raw/opcode_apply.cpp)
clang++ "${flags[@]}" -fsanitize=fuzzer fuzz/raw_opcode_fuzz.cpp $opcode -o "$out/raw_opcode_fuzz"
echo "$out/raw_opcode_fuzz"
