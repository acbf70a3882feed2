#!/usr/bin/env bash
# Builds the third-party libraries for WebAssembly from Debian's sources into a
# prefix cached outside the repository, keyed by a hash of this script and of the
# source package versions. Prints the prefix on stdout.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export NODE_PATH=/usr/share/nodejs
versions="$(dpkg-query -W -f='${Package}=${Version}\n' emscripten googletest nlohmann-json3-dev \
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libtiff-dev libwebp-dev liblcms2-dev libgif-dev libexpat1-dev \
  libbrotli-dev libhwy-dev libjxl-dev libfreetype-dev 2>/dev/null | sort)"
hash="$( (cat "$0"; echo "$versions") | sha256sum | cut -c1-16)"
cache="${VP_CACHE_DIR:-$HOME/.cache/velkor-pellatra}"
prefix="$cache/wasm-$hash"
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi
# Builds started at once (several build directories, several engineers) would
# remove each other's work: the first builds, the others wait and reuse it.
mkdir -p "$cache"
exec 9>"$prefix.lock"
flock 9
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

  # Image codecs, colour management and XML from Debian's source packages.
  src_cache="$cache/sources"
  mkdir -p "$src_cache"
  if ! grep -rqs '^Types: deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      > /etc/apt/sources.list.d/debian-src.sources
    apt-get update -q
  fi
  # Unpacks source package $1 into $work/$1, downloading it once into the source
  # cache: the newest version the archive still serves (security updates may be gone).
  unpack() {
    if [ ! -d "$src_cache/$1" ]; then
      for v in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -uVr); do
        rm -rf "$src_cache/$1.part" && mkdir -p "$src_cache/$1.part"
        if (cd "$src_cache/$1.part" && apt-get source -q --only-source --download-only "$1=$v"); then
          mv "$src_cache/$1.part" "$src_cache/$1"
          break
        fi
      done
    fi
    dpkg-source --no-check -x "$(ls "$src_cache/$1/"*.dsc | head -1)" "$work/$1"
  }
  mkdir -p "$prefix/lib"
  z=(-DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a")

  unpack zlib
  (cd "$work/zlib" && emconfigure ./configure --static --prefix="$prefix" && emmake make -j "$jobs" libz.a && emmake make install)

  # FreeType for the text watermark: the font drivers without the PNG-glyph
  # and shaping extras. It uses the zlib above: on its own it would compile
  # its copy of zlib's functions into the library, clashing with zlib's.
  unpack freetype
  emcmake cmake -S "$work/freetype" -B "$work/freetype-build" "${cmake_common[@]}" "${z[@]}" \
    -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
  cmake --build "$work/freetype-build" -j "$jobs" --target freetype
  cmake --install "$work/freetype-build"

  unpack libpng1.6
  emcmake cmake -S "$work/libpng1.6" -B "$work/png" "${cmake_common[@]}" "${z[@]}" \
    -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF
  cmake --build "$work/png" -j "$jobs" --target png_static
  install -m644 "$work/png/libpng16.a" "$prefix/lib/libpng16.a"
  ln -sf libpng16.a "$prefix/lib/libpng.a"
  install -m644 "$work/libpng1.6/png.h" "$work/libpng1.6/pngconf.h" "$work/png/pnglibconf.h" "$prefix/include/"

  unpack libjpeg-turbo
  emcmake cmake -S "$work/libjpeg-turbo" -B "$work/jpeg" "${cmake_common[@]}" \
    -DWITH_SIMD=OFF -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF
  cmake --build "$work/jpeg" -j "$jobs" --target jpeg-static
  install -m644 "$work/jpeg/libjpeg.a" "$prefix/lib/"
  install -m644 "$work/libjpeg-turbo/jpeglib.h" "$work/libjpeg-turbo/jmorecfg.h" "$work/libjpeg-turbo/jerror.h" \
    "$work/jpeg/jconfig.h" "$prefix/include/"

  unpack lcms2
  (cd "$work/lcms2" && emconfigure ./configure --host=wasm32 --disable-shared --enable-static \
    --without-jpeg --without-tiff --without-zlib --prefix="$prefix" && emmake make -j "$jobs" -C src && \
    emmake make -C src install && emmake make -C include install)

  unpack tiff
  emcmake cmake -S "$work/tiff" -B "$work/tiff-build" "${cmake_common[@]}" "${z[@]}" \
    -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" \
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF -Djpeg12=OFF
  cmake --build "$work/tiff-build" -j "$jobs" --target tiff
  install -m644 "$work/tiff-build/libtiff/libtiff.a" "$prefix/lib/"
  install -m644 "$work/tiff/libtiff/tiff.h" "$work/tiff/libtiff/tiffio.h" "$work/tiff/libtiff/tiffvers.h" \
    "$work/tiff-build/libtiff/tiffconf.h" "$prefix/include/"

  # giflib has no build system for this target: its decoder is four files.
  unpack giflib
  (cd "$work/giflib" && for f in dgif_lib gifalloc gif_err gif_hash openbsd-reallocarray; do
     emcc -O2 -c "$f.c" -o "$f.o"; done && emar rcs "$prefix/lib/libgif.a" ./*.o && install -m644 gif_lib.h "$prefix/include/")

  unpack expat
  emcmake cmake -S "$work/expat/expat" -B "$work/expat-build" "${cmake_common[@]}" -DEXPAT_SHARED_LIBS=OFF \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
    -DEXPAT_DTD=OFF -DEXPAT_GE=OFF
  cmake --build "$work/expat-build" -j "$jobs"
  cmake --install "$work/expat-build"

  unpack libwebp
  emcmake cmake -S "$work/libwebp" -B "$work/webp" "${cmake_common[@]}" -DWEBP_ENABLE_SIMD=OFF \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF -DWEBP_USE_THREAD=OFF
  cmake --build "$work/webp" -j "$jobs" --target webp webpdemux
  install -m644 "$work/webp/libwebp.a" "$work/webp/libwebpdemux.a" "$prefix/lib/"
  [ ! -f "$work/webp/libsharpyuv.a" ] || install -m644 "$work/webp/libsharpyuv.a" "$prefix/lib/"
  mkdir -p "$prefix/include/webp"
  install -m644 "$work/libwebp/src/webp/"*.h "$prefix/include/webp/"

  # JPEG XL decoder with its dependencies (brotli, highway; lcms2 from above).
  unpack brotli
  emcmake cmake -S "$work/brotli" -B "$work/brotli-build" "${cmake_common[@]}" -DBROTLI_DISABLE_TESTS=ON
  # libjxl's configure looks for all three libraries, though its decoder needs only two.
  cmake --build "$work/brotli-build" -j "$jobs" --target brotlicommon-static brotlidec-static brotlienc-static
  for l in common dec enc; do install -m644 "$work/brotli-build/libbrotli$l-static.a" "$prefix/lib/libbrotli$l.a"; done
  cp -r "$work/brotli/c/include/brotli" "$prefix/include/"

  unpack highway
  emcmake cmake -S "$work/highway" -B "$work/hwy" "${cmake_common[@]}" -DHWY_ENABLE_TESTS=OFF \
    -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF -DBUILD_TESTING=OFF
  cmake --build "$work/hwy" -j "$jobs" --target hwy
  install -m644 "$work/hwy/libhwy.a" "$prefix/lib/"
  (cd "$work/highway" && find hwy -name '*.h' -exec install -Dm644 {} "$prefix/include/{}" \;)

  unpack jpeg-xl
  emcmake cmake -S "$work/jpeg-xl" -B "$work/jxl" "${cmake_common[@]}" -DBUILD_TESTING=OFF \
    -DJPEGXL_EMSCRIPTEN=OFF -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON \
    -DJPEGXL_FORCE_SYSTEM_LCMS2=ON -DJPEGXL_ENABLE_TOOLS=OFF -DJPEGXL_ENABLE_BENCHMARK=OFF -DJPEGXL_ENABLE_EXAMPLES=OFF \
    -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_OPENEXR=OFF -DJPEGXL_ENABLE_JNI=OFF \
    -DJPEGXL_ENABLE_TCMALLOC=OFF -DJPEGXL_ENABLE_VIEWERS=OFF -DJPEGXL_ENABLE_PLUGINS=OFF -DJPEGXL_ENABLE_DOXYGEN=OFF \
    -DJPEGXL_ENABLE_TRANSCODE_JPEG=OFF -DJPEGXL_ENABLE_BOXES=ON -DJPEGXL_ENABLE_FUZZERS=OFF -DJPEGXL_ENABLE_DEVTOOLS=OFF \
    -DCMAKE_CXX_FLAGS="-DCMS_NO_REGISTER_KEYWORD=1"
  cmake --build "$work/jxl" -j "$jobs" --target jxl_dec-static
  install -m644 "$work/jxl/lib/libjxl_dec.a" "$prefix/lib/"
  mkdir -p "$prefix/include/jxl"
  install -m644 "$work/jpeg-xl/lib/include/jxl/"*.h "$work/jxl/lib/include/jxl/"*.h "$prefix/include/jxl/"

  # Dear ImGui has no build system: its five sources and the OpenGL 3 backend in
  # its OpenGL ES 3 form (WebGL 2), headers under include/imgui as natively.
  unpack imgui
  mkdir -p "$work/imgui-build" "$prefix/include/imgui"
  for f in imgui imgui_draw imgui_tables imgui_widgets imgui_demo backends/imgui_impl_opengl3; do
    em++ -O2 -DNDEBUG -DIMGUI_IMPL_OPENGL_ES3 -I"$work/imgui" -c "$work/imgui/$f.cpp" -o "$work/imgui-build/${f#backends/}.o"
  done
  emar rcs "$prefix/lib/libimgui.a" "$work/imgui-build/"*.o
  install -m644 "$work/imgui/"{imgui.h,imconfig.h,imgui_internal.h,imstb_rectpack.h,imstb_textedit.h,imstb_truetype.h} \
    "$work/imgui/backends/imgui_impl_opengl3.h" "$prefix/include/imgui/"
} >&2
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
