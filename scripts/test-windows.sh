#!/bin/sh
# The Windows leg: builds KEMTIFFN.DLL, kemtiff.exe and the test programs for
# i686 and x86_64 with mingw-w64, runs the tests under Wine, installs each
# build, builds page_demo (examples/) against the installed header and import
# library, and compares what the Windows programs write and print with what
# the Linux build writes and prints for the same calls, locally and over http
# (docs/windows.md).
# Where Wine cannot run, everything is built and the runs are skipped, saying
# so. KEMTIFFN_JOBS sets the parallelism.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KEMTIFFN_JOBS:-$(nproc 2>/dev/null || echo 2)}
fixtures=${KEMTIFFN_FIXTURES:-$top/../shared/fixtures}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
  if ! command -v "$triple-gcc-posix" >/dev/null; then
    echo "test-windows: $triple-gcc-posix is missing (Debian: g++-mingw-w64-${triple%%-*}-posix)" >&2
    exit 1
  fi
done
wine_runs=no
if command -v wine >/dev/null; then wine_runs=yes; fi

# The Linux peer of the comparisons: the library, the tool and page_demo.
linux=$top/build
if [ ! -x "$linux/tools/kemtiff" ] || [ ! -x "$linux/examples/page_demo" ]; then
  linux=$top/build-win-linux-peer
  cmake -S "$top" -B "$linux" -G Ninja -DKEMTIFFN_WERROR=ON -DKEMTIFFN_TESTS=OFF >/dev/null
  cmake --build "$linux" -j "$jobs" --target kemtiff page_demo
fi

failures=0
fail() {
  echo "test-windows: $*" >&2
  failures=$((failures + 1))
}

# Runs a Windows program under Wine in the prefix of build dir $1.
run_wine() {
  prefix=$1/wineprefix
  shift
  WINEPREFIX=$prefix wine "$@"
}

compare_tool() {
  dir=$1
  work=$dir/compare-tool
  rm -rf "$work" && mkdir -p "$work/linux" "$work/windows"
  if [ ! -d "$fixtures" ]; then
    echo "no fixtures at $fixtures: the tool comparison is skipped"
    return
  fi
  compared=0
  for fixture in $(find "$fixtures" -name '*.tif' | sort | head -n 60); do
    cp "$fixture" "$work/linux/doc.tif"
    cp "$fixture" "$work/windows/doc.tif"
    for command in info check; do
      (cd "$work/linux" && { "$linux/tools/kemtiff" $command doc.tif >out.txt 2>err.txt && code=0 || code=$?; }
       echo "exit $code" >>out.txt)
      (cd "$work/windows" &&
       { run_wine "$dir" "$dir/bin/kemtiff.exe" $command doc.tif >out.raw 2>err.raw && code=0 || code=$?; }
       echo "exit $code" >>out.raw)
      tr -d '\r' <"$work/windows/out.raw" >"$work/windows/out.txt"
      tr -d '\r' <"$work/windows/err.raw" >"$work/windows/err.txt"
      for stream in out err; do
        cmp -s "$work/linux/$stream.txt" "$work/windows/$stream.txt" ||
          fail "$(basename "$dir"): kemtiff $command $fixture: standard $stream differs"
      done
    done
    (cd "$work/linux" && "$linux/tools/kemtiff" copy doc.tif copy.tif >/dev/null 2>&1) || true
    (cd "$work/windows" && run_wine "$dir" "$dir/bin/kemtiff.exe" copy doc.tif copy.tif >/dev/null 2>&1) || true
    if [ -f "$work/linux/copy.tif" ] || [ -f "$work/windows/copy.tif" ]; then
      cmp -s "$work/linux/copy.tif" "$work/windows/copy.tif" ||
        fail "$(basename "$dir"): kemtiff copy $fixture: the copies differ"
    fi
    rm -f "$work"/*/copy.tif
    compared=$((compared + 1))
  done
  echo "kemtiff.exe info/check/copy: $compared fixtures compared with the Linux tool"
}

# page_demo built by a host's own compiler against the installed tree, run on
# both systems: the same files, byte for byte, and libtiff reads them.
compare_host() {
  dir=$1 triple=$2 install=$1/install
  work=$dir/compare-host
  rm -rf "$work" && mkdir -p "$work/linux" "$work/windows"
  "$triple-gcc-posix" -std=c11 -Wall -Wextra -Werror -I"$install/include" \
    "$top/examples/page_demo.c" -L"$install/lib" -lKEMTIFFN -o "$install/bin/page_demo.exe"
  (cd "$work/linux" && "$linux/examples/page_demo" demo.tif | tr -d '\r' >out.txt)
  (cd "$work/windows" && run_wine "$dir" "$install/bin/page_demo.exe" demo.tif | tr -d '\r' >out.txt)
  cmp -s "$work/linux/demo.tif" "$work/windows/demo.tif" ||
    fail "$(basename "$dir"): page_demo wrote different files on Windows and Linux"
  cmp -s "$work/linux/out.txt" "$work/windows/out.txt" ||
    fail "$(basename "$dir"): page_demo printed differently on Windows and Linux"
  if command -v tiffinfo >/dev/null; then
    tiffinfo "$work/windows/demo.tif" >/dev/null 2>&1 || fail "$(basename "$dir"): libtiff cannot read demo.tif"
  else
    echo "tiffinfo missing (libtiff-tools): libtiff does not judge the host's file"
  fi
  echo "page_demo.exe: $(wc -c <"$work/windows/demo.tif") bytes, the same as on Linux"
}

# kemtiff.exe reading over http through WinINet, from nginx on loopback
# (byte ranges) and from Python's http.server (which ignores ranges): the same
# output as the Linux tool reading the same URLs through libcurl.
compare_urls() {
  dir=$1
  work=$dir/compare-urls
  rm -rf "$work" && mkdir -p "$work/root" "$work/nginx"
  if ! command -v nginx >/dev/null; then
    echo "nginx missing: the http comparison is skipped"
    return
  fi
  if [ ! -d "$fixtures" ]; then
    echo "no fixtures at $fixtures: the http comparison is skipped"
    return
  fi
  for fixture in $(find "$fixtures" -name '*.tif' | sort | head -n 12); do
    cp "$fixture" "$work/root/$(basename "$fixture")"
  done
  port=$((20000 + $$ % 10000))
  plain=$((port + 1))
  cat >"$work/nginx/nginx.conf" <<CONF
daemon on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$port; root $work/root; }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null || {
    echo "nginx does not start: the http comparison is skipped"
    return
  }
  (cd "$work/root" && exec python3 -m http.server "$plain" --bind 127.0.0.1 >/dev/null 2>&1) &
  server=$!
  sleep 1
  compared=0
  for file in "$work"/root/*.tif; do
    for url in "http://127.0.0.1:$port/$(basename "$file")" "http://127.0.0.1:$plain/$(basename "$file")"; do
      for command in info check; do
        { "$linux/tools/kemtiff" $command "$url" >"$work/linux.txt" 2>&1 && code=0 || code=$?; }
        echo "exit $code" >>"$work/linux.txt"
        # A loaded machine has made Wine's run differ now and then, matching
        # when run again: a second run decides, and is reported.
        for attempt in 1 2; do
          { run_wine "$dir" "$dir/bin/kemtiff.exe" $command "$url" >"$work/windows.raw" 2>&1 && code=0 || code=$?; }
          echo "exit $code" >>"$work/windows.raw"
          tr -d '\r' <"$work/windows.raw" >"$work/windows.txt"
          if cmp -s "$work/linux.txt" "$work/windows.txt"; then
            [ "$attempt" = 1 ] || echo "test-windows: kemtiff $command $url matched the Linux tool on a second run"
            break
          fi
          if [ "$attempt" = 2 ]; then
            diff "$work/linux.txt" "$work/windows.txt" >&2 || true
            fail "$(basename "$dir"): kemtiff $command $url differs from the Linux tool"
          fi
        done
      done
      compared=$((compared + 1))
    done
  done
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -s stop 2>/dev/null
  kill "$server"
  ranges=$(grep -c '" 206 ' "$work/nginx/access.log" || true)
  echo "kemtiff.exe over http: $compared URLs compared with the Linux tool ($ranges range requests to nginx)"
}

server_prefix=
stop_server() {
  if [ -n "$server_prefix" ]; then WINEPREFIX=$server_prefix wineserver -k 2>/dev/null || true; fi
  server_prefix=
}
trap stop_server EXIT

check_install() {
  dir=$1
  rm -rf "$dir/install"
  cmake --install "$dir" --prefix "$dir/install" >/dev/null
  for file in bin/KEMTIFFN.DLL bin/TIFF.KMJ bin/kemtiff.exe lib/libKEMTIFFN.dll.a include/kemtiffn.h; do
    [ -f "$dir/install/$file" ] || fail "$(basename "$dir"): the install lacks $file"
  done
}

for arch in i686 x86_64; do
  dir=$top/build-win-$arch
  echo "== Windows $arch"
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEMTIFFN_WERROR=ON >/dev/null
  # One Wine server for all the runs: a server that shuts down between two
  # programs can drop the next one's connection.
  runs=no
  if [ "$wine_runs" = yes ] && [ -f "$dir/wine-runs" ]; then runs=yes; fi
  server_prefix=
  if [ "$runs" = yes ]; then
    server_prefix=$dir/wineprefix
    # (configuring may have started it already: then it answers that one runs)
    WINEPREFIX=$server_prefix wineserver -p 2>/dev/null || true
    # Wine's services started with their output going nowhere: started by a
    # test program, they would hold its captured output open.
    WINEPREFIX=$server_prefix wine wineboot >/dev/null 2>&1 || true
  fi
  cmake --build "$dir" -j "$jobs"
  check_install "$dir"
  if [ "$runs" = no ]; then
    echo "test-windows: Wine cannot run here; the Windows $arch build is not tested"
    stop_server
    continue
  fi
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 || fail "Windows $arch tests failed"
  compare_host "$dir" "$arch-w64-mingw32"
  compare_tool "$dir"
  compare_urls "$dir"
  stop_server
done

if [ $failures -ne 0 ]; then
  echo "test-windows: $failures failures" >&2
  exit 1
fi
echo "test-windows: done"
