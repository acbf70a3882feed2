#!/bin/bash
# Builds the develop settings fuzz target with clang and libFuzzer into build/fuzz-develop.
# Run it with its seed corpus:
#   build/fuzz-develop/develop_settings_fuzz fuzz/corpus/develop -max_total_time=60
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/fuzz-develop
mkdir -p "$out"
json="$(dirname "$(find /usr/include -name json.hpp -path '*nlohmann*' | head -1)")/.."
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Ilibs -I"$json")
core=(libs/base/*.cpp libs/develop/*.cpp)
clang++ "${flags[@]}" fuzz/develop_settings_fuzz.cpp "${core[@]}" -o "$out/develop_settings_fuzz"
echo "$out/develop_settings_fuzz"
