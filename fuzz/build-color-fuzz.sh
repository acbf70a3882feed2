#!/bin/bash
# Builds the colour fuzz target with clang and libFuzzer into build/fuzz-color.
# Run it with its seed corpus:
#   build/fuzz-color/color_fuzz fuzz/corpus/color -max_total_time=60
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/fuzz-color
mkdir -p "$out"
json="$(dirname "$(find /usr/include -name json.hpp -path '*nlohmann*' | head -1)")/.."
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Ilibs -I"$json")
core=(libs/base/*.cpp libs/color/*.cpp libs/rawcolor/*.cpp)
clang++ "${flags[@]}" fuzz/color_fuzz.cpp "${core[@]}" -o "$out/color_fuzz"
echo "$out/color_fuzz"
