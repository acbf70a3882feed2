#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  nlohmann-json3-dev libgtest-dev googletest libbenchmark-dev
  emscripten nodejs
  zlib1g-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev libjxl-dev liblcms2-dev libgif-dev libexpat1-dev
  libbrotli-dev libhwy-dev libfreetype-dev clang libclang-rt-14-dev
  chromium xvfb xauth libwebkit2gtk-4.1-dev fonts-dejavu-core
  libimage-exiftool-perl libjpeg-turbo-progs webp python3-pil
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
