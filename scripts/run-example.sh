#!/bin/sh
# The README's first command: on a fresh Debian machine, installs what the
# build needs (as .ci/run does), builds the library and the kemtiff tool, and
# runs the tool on a sample document the library writes itself: info, a move,
# a delete, an extract and a check. Everything goes to build-example/.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-example

# What the build needs (libcurl's headers for the URL client, which is loaded
# at run time); the tests are not built here, so GoogleTest is not.
packages="cmake ninja-build g++ libcurl4-openssl-dev"
if command -v dpkg-query >/dev/null 2>&1; then
  missing=""
  for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    as_root=""
    [ "$(id -u)" -eq 0 ] || as_root=sudo
    echo "== installing:$missing"
    DEBIAN_FRONTEND=noninteractive $as_root apt-get update
    # shellcheck disable=SC2086 # one word per package
    DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y --no-install-recommends $missing
  fi
fi

echo "== building libkemtiffn and kemtiff"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEMTIFFN_WERROR=ON \
  -DKEMTIFFN_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target kemtiff

kemtiff=$build/tools/kemtiff
cd "$build"
run() {
  echo
  echo "\$ kemtiff $*"
  "$kemtiff" "$@"
}
run sample sample.tif --pages 4
run info sample.tif
run move sample.tif 4 4 1
run delete sample.tif 3
run info sample.tif
run tags sample.tif 1
run extract sample.tif 1 page1.raw
run check sample.tif
echo
echo "The files are in $build (sample.tif, page1.raw); 'kemtiff --help' lists every command."
if command -v tiffinfo >/dev/null 2>&1; then
  echo
  echo "tiffinfo sees:"
  tiffinfo sample.tif 2>&1 | grep -E 'TIFF Directory|Image Width|PageName'
fi
