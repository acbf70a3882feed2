#!/usr/bin/env bash
# Runs `info`, `decode`, `raw` and `render` of two photonmill binaries on every
# file under ../shared/testdata and compares exit codes, printed text and
# written files byte for byte. Exit 0 only when every output is identical.
#   scripts/compare-outputs.sh OLD_BINARY NEW_BINARY [TESTDATA_DIR]
# JOBS (default 2) files are compared at once; KEEP=1 keeps the output folder.
set -u
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 OLD_BINARY NEW_BINARY [TESTDATA_DIR]" >&2
  exit 2
fi
old=$(realpath "$1") new=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
data=$(realpath "${3:-$root/../shared/testdata}")
for f in "$old" "$new"; do [ -x "$f" ] || { echo "error: $f is not an executable" >&2; exit 2; }; done
[ -d "$data" ] || { echo "error: no test data at $data" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-outputs.XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

# One file through every verb with one binary, in its own folder: outputs are
# written under the same relative names so that printed paths match.
run_all() {  # binary file folder
  local pm=$1 file=$2 dir=$3
  mkdir -p "$dir" && cd "$dir" || return
  "$pm" info "$file" >info.out 2>info.err; echo $? >info.rc
  "$pm" decode "$file" -o decode.png >decode-png.out 2>decode-png.err; echo $? >decode-png.rc
  "$pm" decode "$file" -o decode.pfm >decode-pfm.out 2>decode-pfm.err; echo $? >decode-pfm.rc
  "$pm" raw "$file" >raw.out 2>raw.err; echo $? >raw.rc
  if [ "$(cat raw.rc)" = 0 ]; then
    "$pm" raw "$file" --dump raw.pgm >raw-dump.out 2>raw-dump.err; echo $? >raw-dump.rc
  fi
  # A small render keeps the run short; the draft road is the one raws take
  # for quick views.
  "$pm" render "$file" -o render.png --long-edge 160 >render-png.out 2>render-png.err; echo $? >render-png.rc
  "$pm" render "$file" -o render.pfm --long-edge 96 --draft >render-pfm.out 2>render-pfm.err; echo $? >render-pfm.rc
  "$pm" render "$file" -o render.tiff --long-edge 64 \
    --settings '{"orientation": 1, "exposure": 0.5}' >render-tiff.out 2>render-tiff.err; echo $? >render-tiff.rc
}

compare_one() {  # index file
  local i=$1 file=$2
  run_all "$old" "$file" "$work/$i/old"
  run_all "$new" "$file" "$work/$i/new"
  if ! diff -r -q "$work/$i/old" "$work/$i/new" >"$work/$i/diff" 2>&1; then
    sed "s|$work/$i/||g; s|^|${file#"$data"/}: |" "$work/$i/diff"
    return 1
  fi
  rm -rf "${work:?}/$i"
}
export -f run_all compare_one
export old new work data

started=$(date +%s)
find "$data" -type f | sort | awk '{ print NR "\t" $0 }' >"$work/files"
count=$(wc -l <"$work/files")
tr '\n' '\0' <"$work/files" | xargs -0 -P "${JOBS:-2}" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r i f <<<"$1"; compare_one "$i" "$f"' _ {} \
  >"$work/report"
cat "$work/report"
differing=$(sed 's/: .*//' "$work/report" | sort -u | grep -c . || true)
echo "$count files, $differing with differences ($(($(date +%s) - started)) s)"
[ "$differing" = 0 ]
