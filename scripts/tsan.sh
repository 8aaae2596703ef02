#!/bin/sh
# Builds the library and tests with clang's ThreadSanitizer in build-tsan and
# runs the thread test, then the rest of the suite. Each part is time-boxed
# (KEMTIFFN_TSAN_MINUTES, 10 by default) so that CI stays well inside its limit.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="${KEMTIFFN_TSAN_BUILD:-$top/build-tsan}"
jobs=${KEMTIFFN_JOBS:-$(nproc 2>/dev/null || echo 2)}
limit=$(( ${KEMTIFFN_TSAN_MINUTES:-10} * 60 ))

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEMTIFFN_TSAN=ON >/dev/null
cmake --build "$build" -j "$jobs"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
echo "== ThreadSanitizer: thread tests"
timeout "$limit" ctest --test-dir "$build" --output-on-failure -j "$jobs" \
  -R 'ThreadUseTest|HandleTableTest|ThreadCountersTest'
echo "== ThreadSanitizer: the rest of the suite"
timeout "$limit" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 \
  -E 'ThreadUseTest|HandleTableTest|ThreadCountersTest'
