#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets: OUTPUT/<target>/, emptied first.
#
#   fuzz/make-corpora.sh BUILD_DIR OUTPUT
#
# BUILD_DIR is the fuzz build (PELLOMAR_FUZZ=ON), whose bin/pellomar-wrap,
# bin/lzma32 and fuzz/pellomar-fuzz-seeds make the seeds. Each corpus holds
# the hand-made seeds of fuzz/seeds/<target> and what is made here: wrappers
# and launch files by pellomar-wrap, archives signed with the fuzzing test key
# by the seed maker, pictures by ImageMagick. Nothing made here is committed.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUTPUT" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")" && pwd)
wrap="$build/bin/pellomar-wrap"
seeds="$build/fuzz/pellomar-fuzz-seeds"
for tool in "$wrap" "$build/bin/lzma32" "$seeds"; do
  [ -x "$tool" ] || { echo "make-corpora: $tool is missing: build the fuzz build first" >&2; exit 1; }
done
command -v convert >/dev/null || { echo "make-corpora: ImageMagick's convert is missing" >&2; exit 1; }

targets=(fuzz_wrapper_sections fuzz_archive_entry fuzz_archive fuzz_launch_file fuzz_lso_file
         fuzz_field_reader fuzz_codecs fuzz_png fuzz_version_file fuzz_manifest)
for t in "${targets[@]}"; do
  rm -rf "${out:?}/$t"
  mkdir -p "$out/$t"
  if [ -d "$source_dir/seeds/$t" ]; then cp "$source_dir/seeds/$t"/* "$out/$t/"; fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pellomar-corpora-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "[corpora] archives and archive entries"
"$seeds" archives "$out/fuzz_archive" "$out/fuzz_archive_entry"

echo "[corpora] manifests"
"$seeds" manifests "$out/fuzz_manifest"

echo "[corpora] launch files"
for layout in 2 3 4 5 6; do
  "$wrap" launch-file --main-class com.example.Main --app-name DemoApp \
    --classpath app.jar --classpath lib/util.jar --arg --verbose --arg "two words" \
    --compatibility-class com.example.Check --xmx 512 --xms 64 --layout "$layout" \
    -o "$out/fuzz_launch_file/layout-$layout" >/dev/null
done
"$wrap" launch-file --main-class M --app-name A --layout 6 -o "$out/fuzz_launch_file/minimal" >/dev/null

echo "[corpora] pictures"
png="$out/fuzz_png"
cp "$source_dir/../tools/demo/nativesplash.png" "$png/nativesplash.png"
convert -size 4x3 xc:red png24:"$png/rgb.png"
convert -size 4x3 xc:"rgba(10,20,30,0.5)" png32:"$png/rgba.png"
convert -size 5x2 gradient:blue-yellow -colors 4 png8:"$png/palette.png"
convert -size 6x2 xc:white -fill "rgba(0,0,0,0)" -draw "point 1,1" png8:"$png/palette-transparent.png"
convert -size 3x3 gradient: -define png:color-type=0 -define png:bit-depth=8 png:"$png/grey.png"
convert -size 3x3 gradient: -define png:color-type=0 -define png:bit-depth=1 png:"$png/grey-1bit.png"
convert -size 3x3 gradient: -alpha set -channel A -evaluate set 40% -define png:color-type=4 png:"$png/grey-alpha.png"
convert -size 4x2 gradient:red-blue -depth 16 png48:"$png/rgb16.png"
convert -size 4x2 gradient:red-blue -alpha set -depth 16 png64:"$png/rgba16.png"
convert -size 4x4 xc:green -interlace PNG png24:"$png/interlaced.png"
convert -size 4x2 xc:white -transparent white png24:"$png/rgb-transparent-colour.png"

echo "[corpora] wrapper sections"
sections="$out/fuzz_wrapper_sections"
# The sections are cut out, so a tiny stub stands for the extractor.
printf '\177ELF stub for the seed wrappers\n' >"$work/stub"
mkdir -p "$work/gu" "$work/jre/bin" "$work/app"
printf 'updater\n' >"$work/gu/updater.jar"
printf '#!/bin/sh\n' >"$work/jre/bin/java"
printf 'app\n' >"$work/app/app.jar"
convert -size 2x2 xc:blue png24:"$work/splash.png"
base64 -w0 "$work/splash.png" >"$work/splash.b64"
"$wrap" keygen --private-key "$work/key" --public-key "$work/key.pub" --bits 2048 >/dev/null

params=(--param update_url=http://127.0.0.1:9/dynamic/ --param jre_name=jre17 --param splash_buffer=12
        --param show_no_ui=true --param wrapper_autotest=1 --param-file splash_image="$work/splash.b64")
fields=(--min-splash-ms 1500 --install-type perm_all --silent-parameter --quiet --java-version 11
        --update-url http://127.0.0.1:9/updates --can-override-splash)
make_wrapper() {
  local name=$1
  shift
  "$wrap" build --stub "$work/stub" --lzma32 "$build/bin/lzma32" -o "$work/$name" "$@" >/dev/null 2>&1 || {
    echo "make-corpora: pellomar-wrap build failed for $name:" >&2
    "$wrap" build --stub "$work/stub" --lzma32 "$build/bin/lzma32" -o "$work/$name" "$@" >&2 || true
    exit 1
  }
  "$seeds" sections "$work/$name" "$sections/$name"
}
make_wrapper minimal --app-name Demo
make_wrapper fields --app-name Demo "${fields[@]}" "${params[@]}"
make_wrapper params-after-tail --app-name Demo --update-url D --params-after-tail "${params[@]}"
make_wrapper embedded --app-name Demo --private-key "$work/key" \
  --gu "$work/gu" --gu-version 3 --jre "$work/jre" --jre-version 17 --app "$work/app" --app-version 12 \
  --splash "$work/splash.png" "${fields[@]}" "${params[@]}"

for t in "${targets[@]}"; do
  echo "[corpora] $t: $(find "$out/$t" -type f | wc -l) seeds"
done
