#!/bin/sh
# Builds the library and runs the example host: it makes a three-page TIFF
# document, reads it back page by page, moves and deletes pages, and lists the
# result (tiffinfo, where installed, lists it too).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEMTIFFN_WERROR=ON >/dev/null
cmake --build "$top/build" -j "$(nproc 2>/dev/null || echo 2)" --target page_demo
sample="$top/build/sample.tif"
"$top/build/examples/page_demo" "$sample"
if command -v tiffinfo >/dev/null 2>&1; then
  echo "tiffinfo sees:"
  tiffinfo "$sample" | grep -E 'TIFF Directory|Image Width|PageName'
fi
