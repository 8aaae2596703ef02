#!/bin/sh
# Installs the build into a temporary prefix, checks the layout, then builds
# the tiny C host against the installed tree both ways a project would
# (pkg-config, find_package) and runs it; the installed tool runs too.
# Usage: install_test.sh BUILD_DIR C_COMPILER [HOST_FLAGS]
set -eu
build=$1
cc=$2
flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kemtiffn-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in lib/libkemtiffn.so.1.162 lib/libkemtiffn.so.1 lib/libkemtiffn.so lib/TIFF.KMJ \
            include/kemtiffn.h bin/kemtiff lib/pkgconfig/kemtiffn.pc \
            lib/cmake/kemtiffn/kemtiffnConfig.cmake lib/cmake/kemtiffn/kemtiffnConfigVersion.cmake \
            share/man/man1/kemtiff.1 share/man/man1/kemtiff-copy.1 share/man/man1/kemtiff-check.1 \
            share/bash-completion/completions/kemtiff share/doc/kemtiffn/LICENSE; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
# The package metadata names the licence.
grep -q '^License: MIT$' "$prefix/lib/pkgconfig/kemtiffn.pc" || { echo "kemtiffn.pc: no licence"; exit 1; }
grep -q 'kemtiffn_LICENSE "MIT"' "$prefix/lib/cmake/kemtiffn/kemtiffnConfig.cmake" ||
  { echo "kemtiffnConfig.cmake: no licence"; exit 1; }
# The tree works from wherever it lies.
mv "$prefix" "$work/moved"
prefix=$work/moved

# pkg-config
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion kemtiffn)" = 1.162 ] || { echo "pkg-config: wrong version"; exit 1; }
# shellcheck disable=SC2046 # pkg-config prints separate words
$cc $flags -o "$work/host-pc" "$here/host.c" $(pkg-config --cflags --libs kemtiffn) \
  -Wl,-rpath,"$prefix/lib"
"$work/host-pc" "$work/a.tif"

# find_package
cmake -S "$here/host_project" -B "$work/host-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DHOST_SOURCE="$here/host.c" >/dev/null
cmake --build "$work/host-build" >/dev/null
"$work/host-build/host" "$work/b.tif"

# The installed tool finds its library and the TIFF driver beside it.
"$prefix/bin/kemtiff" info "$work/b.tif" | grep -q "1 page"
"$prefix/bin/kemtiff" drivers TIFF | grep -q "id 55"
echo "installed tree builds and runs hosts"
