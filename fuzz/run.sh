#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 60 s),
# seeded from ../shared/testdata. Usage: fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decode tiff jpeg_scan psd meta catalog develop mask_json color raw_ljpeg raw_dng raw_opcode raw_vendor raw_lens pmcurve proof_profile xmp thumb_index lua_table zip_reader)
build="$root/build/fuzz"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velkor-pellatra/ccache}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DPM_FUZZ=ON -DPM_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]/#/fuzz_}"
data="$root/../shared/testdata"
# Each fuzzer is one process: two run at a time, one per core.
parallel="${FUZZ_JOBS:-$(nproc)}"
fuzz_one() {
  local t="$1"
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  if [ -d "$data" ] && [ -z "$(ls -A "$corpus")" ]; then
    case "$t" in
      decode|meta) find "$data" -type f -size -300k \( -iname '*.jpg' -o -iname '*.png' -o -iname '*.gif' -o -iname '*.webp' \
        -o -iname '*.tif*' -o -iname '*.psd' -o -iname '*.bmp' -o -iname '*.jxl' -o -iname '*.heic' -o -iname '*.avif' \
        -o -iname '*.dng' -o -iname '*.nef' -o -iname '*.cr2' -o -iname '*.cr3' -o -iname '*.raf' -o -iname '*.mrw' \
        -o -iname '*.xmp' \) -exec cp {} "$corpus/" \; ;;
      tiff) find "$data" -type f -size -300k \( -iname '*.tif*' -o -iname '*.dng' -o -iname '*.nef' -o -iname '*.cr2' \
        -o -iname '*.rw2' -o -iname '*.btf' \) -exec cp {} "$corpus/" \; ;;
      jpeg_scan) find "$data" -type f -size -300k -iname '*.jpg' -exec cp {} "$corpus/" \; ;;
      raw_dng) find "$data" -type f -size -300k -iname '*.dng' -exec cp {} "$corpus/" \; ;;
      raw_vendor) find "$data" -type f -size -300k \( -iname '*.nef' -o -iname '*.nrw' -o -iname '*.cr2' -o -iname '*.arw' \
        -o -iname '*.raf' -o -iname '*.rw2' -o -iname '*.orf' -o -iname '*.pef' -o -iname '*.srw' -o -iname '*.mrw' \
        -o -iname '*.erf' -o -iname '*.mef' -o -iname '*.dcr' -o -iname '*.kdc' \) -exec cp {} "$corpus/" \; ;;
      xmp) find "$data" -type f -size -300k -iname '*.xmp' -exec cp {} "$corpus/" \; ;;
      psd) for f in $(find "$data" -type f -iname '*.psd' -size -300k); do tail -c +7 "$f" > "$corpus/$(basename "$f")"; done ;;
    esac
  fi
  # Seeds kept in the repository for formats the test data has no files of,
  # and crafted hostile files (duplicated tags, huge tiles and strips, wrapped offsets).
  [ -d "$root/fuzz/corpus/$t" ] && cp -n "$root/fuzz/corpus/$t"/* "$corpus/"
  mkdir -p "$build/artifacts"
  # TIFF/DNG tags and JPEG markers for the readers of those formats.
  dict=()
  case "$t" in
    tiff|raw_dng|raw_vendor) dict=(-dict="$root/fuzz/tiff.dict") ;;
    jpeg_scan|raw_ljpeg) dict=(-dict="$root/fuzz/jpeg.dict") ;;
    decode|meta) cat "$root/fuzz/tiff.dict" "$root/fuzz/jpeg.dict" > "$build/$t.dict"; dict=(-dict="$build/$t.dict") ;;
  esac
  run() {
    "$build/bin/fuzz_$t" "$@" -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 2>&1 |
      { grep -v -E '^#[0-9]|NEW_FUNC|JXL_RETURN_IF_ERROR' || true; }
  }
  case "$t" in
    decode|tiff|jpeg_scan|psd|meta|raw_ljpeg|raw_dng|raw_opcode|raw_vendor)
      # The readers run twice. First on the seeds as they are: real files up to
      # 300 KB may take seconds and hundreds of MB legitimately. Then on inputs
      # of at most 4 KB (seeds are cut to that length), where one second or
      # 256 MB (a single allocation included) is a fault: a tiny file must be
      # refused or read quickly, whatever it declares.
      half=$(( (seconds + 1) / 2 ))
      rest=$(( seconds - half ))
      [ "$rest" -ge 1 ] || rest=1  # 0 would mean no time limit at all
      echo "fuzz_$t: ${half}s on the seeds, ${rest}s on tiny inputs"
      run "$corpus" "${dict[@]}" -max_total_time="$half" -rss_limit_mb=2048 -max_len=1048576 -timeout=20 || return 1
      tiny="$build/corpus/$t-tiny"
      mkdir -p "$tiny"
      # A small quarantine, so that memory AddressSanitizer keeps after free
      # does not count as the input's.
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16" \
        run "$tiny" "$corpus" "${dict[@]}" -max_total_time="$rest" -max_len=4096 \
        -rss_limit_mb=256 -malloc_limit_mb=256 -timeout=1 || return 1
      ;;
    *)
      echo "fuzz_$t: ${seconds}s"
      run "$corpus" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=1048576 -timeout=20 || return 1
      ;;
  esac
}
mkdir -p "$build/logs"
failed=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  ( fuzz_one "$t" > "$build/logs/$t.log" 2>&1 || { echo "fuzz_$t: FAILED (see above)" >> "$build/logs/$t.log"; exit 1; } ) &
done
wait
for t in "${targets[@]}"; do
  cat "$build/logs/$t.log"
  grep -q "^fuzz_$t: FAILED" "$build/logs/$t.log" && failed+=("$t")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings or failures in: ${failed[*]} (artifacts in $build/artifacts)"
  exit 1
fi
