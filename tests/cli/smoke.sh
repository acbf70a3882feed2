#!/usr/bin/env bash
# The command line end to end: run, script, errors and exit codes.
set -u
pm="$1"
failures=0
checks=0
check() {  # name expected actual
  checks=$((checks + 1))
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; failures=$((failures + 1)); fi
}

out=$("$pm" --memory run edit.undo 2>&1); rc=$?
check "undo on a fresh session" "error: command \`edit.undo\` is not available right now: nothing to undo" "$out"
check "undo exit code" 1 "$rc"

out=$("$pm" --memory --demo run library.info); rc=$?
check "demo library info" '{"persistence":{"persistent":false,"photos":24,"albums":7}}' "$out"
check "info exit code" 0 "$rc"

out=$("$pm" --memory run library.info '{oops' 2>&1); rc=$?
check "bad JSON exit code" 1 "$rc"
case "$out" in "error: library.info: "*) echo "ok   bad JSON text";; *) echo "FAIL bad JSON text: $out"; failures=$((failures + 1));; esac

# The reorder example and the move-into-descendant refusal, in one session.
out=$("$pm" --memory script - <<'END'
album.create {"name": "Trips", "folder": true}
album.create {"name": "b", "parent": 1}
album.create {"name": "A", "parent": 1}
album.create {"name": "c", "parent": 1}
# c before A
album.reorder {"id": 4, "before": 3}
album.reorder {"id": 4, "before": 3}

album.create {"name": "Inner", "folder": true, "parent": 1}
album.move {"id": 1, "parent": 5}
edit.undo
END
)
expected='{"id":1,"skipped":0}
{"id":2,"skipped":0}
{"id":3,"skipped":0}
{"id":4,"skipped":0}
{"changed":3}
{"changed":0}
{"id":5,"skipped":0}
error: cycle in album folders
{"undone":"New Album"}'
check "script session" "$expected" "$out"

# Parameter texts the reader refuses fail their own line; the script goes on.
deep=$(printf '%*s' 100000 '' | tr ' ' '[')$(printf '%*s' 100000 '' | tr ' ' ']')
out=$(printf 'library.info {"x":1e400}\nlibrary.info %s\nphoto.increaseRating {"ids":[2,2,2]}\n' "$deep" |
  "$pm" --memory --demo script - 2>&1)
expected="error: library.info: [json.exception.out_of_range.406] number overflow parsing '1e400'
error: library.info: nesting deeper than 128 levels
{\"changed\":1}"
check "hostile script lines" "$expected" "$out"

out=$("$pm" --memory script /nonexistent 2>&1); rc=$?
check "missing script exit code" 1 "$rc"

"$pm" commands | grep -q '"id": "album.reorder"'
check "command list" 0 $?

# The file tools on a generated DNG (40 × 36, RGGB, 16-bit strips).
dng="$(dirname "$0")/../data/raw/uncompressed-16-strips.dng"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

out=$("$pm" raw "$dng"); rc=$?
check "raw record exit code" 0 "$rc"
check "raw record kind and size" '"kind": "Dng" "width": 40 "height": 36' \
  "$(echo "$out" | grep -E '^  "(kind|width|height)"' | sed 's/^ *//; s/,$//' | tr '\n' ' ' | sed 's/ $//')"

"$pm" raw "$dng" --dump "$tmp/sensor.pgm"; rc=$?
check "dump exit code" 0 "$rc"
check "dump header and length" "P5 40 36 65535 $(( 15 + 40 * 36 * 2 ))" \
  "$(head -c 15 "$tmp/sensor.pgm" | tr '\n' ' ')$(stat -c %s "$tmp/sensor.pgm")"

"$pm" decode "$dng" -o "$tmp/picture.png"; rc=$?
check "decode exit code" 0 "$rc"
check "decode writes a PNG" "89504e470d0a1a0a" "$(head -c 8 "$tmp/picture.png" | od -An -tx1 | tr -d ' \n')"

out=$("$pm" info "$dng"); rc=$?
check "info exit code" 0 "$rc"
echo "$out" | grep -q '"source": "neutral"'
check "info names the colour source (the file carries no matrices)" 0 $?

head -c 2000 "$dng" > "$tmp/cut.dng"
out=$("$pm" raw "$tmp/cut.dng" 2>&1); rc=$?
check "truncated raw" "error: data truncated at offset 3108" "$out"
check "truncated raw exit code" 1 "$rc"

out=$("$pm" info "$tmp/missing.png" 2>&1); rc=$?
check "missing file exit code" 1 "$rc"
"$pm" decode "$dng" > /dev/null 2>&1
check "decode without -o" 2 $?

# render writes JPEG through our own encoder; --quality is for JPEG only.
"$pm" render --demo-scene 2 --long-edge 300 -o "$tmp/scene.jpg" --quality 80 > /dev/null; rc=$?
check "render to JPEG exit code" 0 "$rc"
check "render to JPEG reads back" 300 "$("$pm" info "$tmp/scene.jpg" | grep -m1 -o '"width": [0-9]*' | grep -o '[0-9]*$')"
"$pm" render --demo-scene 2 --long-edge 300 -o "$tmp/scene.png" --quality 80 > /dev/null 2>&1
check "quality for PNG" 2 $?

# Photos from real files in a library: until import exists, the test points two
# demonstration photos of a fresh library at a JPEG and a DNG of the test data.
shared="$(dirname "$0")/../../../shared/testdata"
if [ -d "$shared" ]; then
  shared=$(cd "$shared" && pwd)
  "$pm" --library "$tmp/lib" --demo run library.info > /dev/null
  sed -i "s#{\"type\":\"demo\",\"scene\":1}#{\"type\":\"file\",\"path\":\"$shared/debian-goexif/has-lens-info.jpg\"}#;
          s#{\"type\":\"demo\",\"scene\":2}#{\"type\":\"file\",\"path\":\"$shared/github-tinydng/colorchart.dng\"}#;
          s#\"PM01207.JPG\"#\"has-lens-info.jpg\"#; s#\"PM01214.JPG\"#\"colorchart.dng\"#" "$tmp/lib/catalog.snap"
  out=$(printf 'develop.auto {"ids":[1]}\ndevelop.auto {"ids":[2]}\nlibrary.memory\n' | "$pm" --library "$tmp/lib" script - 2>&1); rc=$?
  check "auto settings on photos from files" 0 "$rc"
  check "each answers its own light" 2 "$(echo "$out" | grep -c '^{"exposure":')"
  check "both preview sources are kept" 1 "$(echo "$out" | grep -c '"previewSources":{"count":2,')"

  # Exporting and renaming real files: a library pointing at copies of them.
  mkdir -p "$tmp/photos"
  cp "$shared/debian-goexif/has-lens-info.jpg" "$shared/github-tinydng/colorchart.dng" "$tmp/photos/"
  chmod u+w "$tmp/photos/"*
  sed -i "s#$shared/debian-goexif/#$tmp/photos/#; s#$shared/github-tinydng/#$tmp/photos/#" "$tmp/lib/catalog.snap"
  out=$("$pm" --library "$tmp/lib" run app.export '{"ids":[1,2],"format":"jpeg","dir":"'"$tmp/out"'","longEdge":200}' 2>&1)
  check "export writes both photos" 2 "$(ls "$tmp/out"/*.jpg 2>/dev/null | wc -l)"
  check "the exported raw reads back" 200 "$("$pm" info "$tmp/out/colorchart.jpg" | grep -m1 -o '"width": [0-9]*' | grep -o '[0-9]*$')"
  # The export road and the one-file render give the same pixels (at default settings).
  "$pm" --library "$tmp/lib" run develop.reset '{"ids":[2]}' > /dev/null
  "$pm" --library "$tmp/lib" run app.export '{"ids":[2],"format":"png","bitDepth":16,"dir":"'"$tmp/png"'"}' > /dev/null
  "$pm" render "$tmp/photos/colorchart.dng" -o "$tmp/render.png" > /dev/null
  "$pm" decode "$tmp/png/colorchart.png" -o "$tmp/export.pfm" && "$pm" decode "$tmp/render.png" -o "$tmp/render.pfm"
  cmp -s "$tmp/export.pfm" "$tmp/render.pfm"
  check "export and render agree pixel for pixel" 0 $?
  "$pm" --library "$tmp/lib" run photo.rename '{"template":"trip-{seq:2}","ids":[1,2]}' > /dev/null; rc=$?
  check "rename exit code" 0 "$rc"
  check "renamed files on disk" "trip-01.jpg trip-02.dng" "$(cd "$tmp/photos" && ls | tr '\n' ' ' | sed 's/ $//')"
  out=$("$pm" --library "$tmp/lib" run develop.auto '{"ids":[2]}' 2>&1); rc=$?
  check "the reopened library finds the renamed raw" 0 "$rc"

  # The whole test data folder in place: every readable picture comes in, each
  # refused file is one line with its reason, and a second import adds nothing.
  "$pm" --library "$tmp/all" run library.import '{"paths":["'"$shared"'"]}' > "$tmp/first.json" 2>/dev/null
  check "import of the test data exit code" 0 $?
  summary() { python3 -c "import json,sys; r=json.load(open(sys.argv[1])); print(r['scanned'], r['imported'] + len(r['duplicates']) + len(r['failed']), r['imported'], len(r['duplicates']), len(r['failed']), sum(1 for f in r['failed'] if f[1].startswith('import ' + f[0] + ': ')))" "$1"; }
  read -r scanned accounted imported dups refused described <<< "$(summary "$tmp/first.json")"
  check "every scanned file is imported, a duplicate or refused" "$scanned" "$accounted"
  check "each refused file says why" "$refused" "$described"
  "$pm" --library "$tmp/all" run library.import '{"paths":["'"$shared"'"]}' > "$tmp/second.json" 2>/dev/null
  read -r _ _ imported2 dups2 refused2 _ <<< "$(summary "$tmp/second.json")"
  check "a second import adds nothing" "0 $((imported + dups)) $refused" "$imported2 $dups2 $refused2"
else
  echo "skip photos from files: $shared not found"
fi

echo "$(( checks - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
