#!/bin/sh
# Builds the library and runs the whole test suite twice: a plain build, and an
# AddressSanitizer + UndefinedBehaviorSanitizer build (LeakSanitizer on).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KEMTIFFN_JOBS:-$(nproc 2>/dev/null || echo 2)}

run_suite() {
  dir=$1
  shift
  cmake -S "$top" -B "$top/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$top/$dir" -j "$jobs"
  ctest --test-dir "$top/$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== plain build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEMTIFFN_WERROR=ON
echo "== sanitizer build (ASan + UBSan + LSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKEMTIFFN_SANITIZE=ON -DKEMTIFFN_WERROR=ON
