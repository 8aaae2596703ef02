#!/bin/sh
# Every C example of docs/guide.md (each ```c block is a whole program) is
# built with the guide's own build line against the library installed into a
# fresh prefix that is none of the loader's folders, and run on a fresh sample
# document, so that the guide never shows code or a command that does not
# build or work. The read example also runs on a tiled document.
# Usage: guide_examples_test.sh SOURCE_DIR BUILD_DIR KEMTIFF C_COMPILER [FLAGS]
set -eu
top=$1
build=$2
kemtiff=$3
cc=$4
flags=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kemtiffn-guide-XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
PKG_CONFIG_PATH=$work/prefix/lib/pkgconfig
export PKG_CONFIG_PATH
unset LD_LIBRARY_PATH || true
line=$(grep -m1 '^    cc -std=c11 example.c' "$top/docs/guide.md" | sed 's/^    //')
[ -n "$line" ] || { echo "docs/guide.md shows no build line"; exit 1; }
awk -v dir="$work" '
  /^```c$/ { n++; file = sprintf("%s/example%d.c", dir, n); inside = 1; next }
  /^```$/ && inside { inside = 0; close(file); next }
  inside { print > file }
' "$top/docs/guide.md"
count=$(ls "$work"/example*.c 2>/dev/null | wc -l)
[ "$count" -gt 0 ] || { echo "docs/guide.md holds no C example"; exit 1; }
for source in "$work"/example*.c; do
  name=$(basename "$source" .c)
  # The guide's line as written, with this build's compiler and warnings.
  command=$(printf '%s' "$line" | sed "s|^cc |$cc $flags -Wall -Wextra -Werror -o $name |")
  (cd "$work" && cp "$source" example.c && eval "$command") || {
    echo "$name: the guide's build line failed: $command"; exit 1; }
  "$kemtiff" sample "$work/doc.tif" --pages 3 >/dev/null
  (cd "$work" && "./$name" doc.tif) >"$work/$name.out" || {
    echo "$name failed:"; cat "$work/$name.out"; exit 1; }
  echo "$name: ok"
done
# The read example counts the tiles of a tiled page (24 of 16 x 16 for 96 x 64).
if command -v tiffcp >/dev/null 2>&1; then
  "$kemtiff" sample "$work/doc.tif" --pages 1 >/dev/null
  tiffcp -t -w 16 -l 16 "$work/doc.tif" "$work/tiled.tif"
  (cd "$work" && ./example1 tiled.tif) | grep -q "in 24 tiles$" || {
    echo "the read example miscounts tiles:"; (cd "$work" && ./example1 tiled.tif); exit 1; }
else
  echo "tiffcp (libtiff-tools) is not installed: the tiled read was not run"
fi
