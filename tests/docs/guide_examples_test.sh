#!/bin/sh
# Every C example of docs/guide.md (each ```c block is a whole program) is
# compiled against the library and run on a fresh sample document, so that
# the guide never shows code that does not build or work.
# Usage: guide_examples_test.sh SOURCE_DIR LIBRARY_DIR KEMTIFF C_COMPILER [FLAGS]
set -eu
top=$1
libdir=$2
kemtiff=$3
cc=$4
flags=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kemtiffn-guide-XXXXXX")
trap 'rm -rf "$work"' EXIT
awk -v dir="$work" '
  /^```c$/ { n++; file = sprintf("%s/example%d.c", dir, n); inside = 1; next }
  /^```$/ && inside { inside = 0; close(file); next }
  inside { print > file }
' "$top/docs/guide.md"
count=$(ls "$work"/example*.c 2>/dev/null | wc -l)
[ "$count" -gt 0 ] || { echo "docs/guide.md holds no C example"; exit 1; }
for source in "$work"/example*.c; do
  name=$(basename "$source" .c)
  # shellcheck disable=SC2086 # flags are separate words
  $cc $flags -std=c11 -Wall -Wextra -Werror -I"$top/include" -o "$work/$name" "$source" \
    -L"$libdir" -lkemtiffn -Wl,-rpath,"$libdir"
  "$kemtiff" sample "$work/doc.tif" --pages 3 >/dev/null
  (cd "$work" && "./$name" doc.tif) >"$work/$name.out" || {
    echo "$name failed:"; cat "$work/$name.out"; exit 1; }
  echo "$name: ok"
done
