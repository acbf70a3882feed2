#!/usr/bin/env bash
# Builds the third-party libraries for WebAssembly from Debian's sources into a
# prefix cached outside the repository, keyed by a hash of this script and of the
# source package versions. Prints the prefix on stdout.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export NODE_PATH=/usr/share/nodejs
versions="$(dpkg-query -W -f='${Package}=${Version}\n' emscripten googletest nlohmann-json3-dev 2>/dev/null | sort)"
hash="$( (cat "$0"; echo "$versions") | sha256sum | cut -c1-16)"
cache="${VP_CACHE_DIR:-$HOME/.cache/velkor-pellatra}"
prefix="$cache/wasm-$hash"
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi
rm -rf "$prefix" "$prefix.work"
mkdir -p "$prefix/include" "$prefix.work"
work="$prefix.work"
jobs="$(nproc)"
emulator="/usr/bin/node;--no-experimental-fetch"
cmake_common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator"
  -DBUILD_SHARED_LIBS=OFF)
{
  # JSON (header-only): the same headers as the native build.
  cp -r /usr/include/nlohmann "$prefix/include/"

  # GoogleTest from Debian's source tree.
  emcmake cmake -S /usr/src/googletest -B "$work/googletest" "${cmake_common[@]}" \
    -DCMAKE_CXX_FLAGS="-fexceptions" -Dgtest_disable_pthreads=ON
  cmake --build "$work/googletest" -j "$jobs"
  cmake --install "$work/googletest"
} >&2
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
