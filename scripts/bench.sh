#!/bin/sh
# Builds the benchmarks in release mode and runs them; extra arguments go to
# the benchmark program (for example --benchmark_filter=Dense).
# KEMTIFFN_BENCH_PROGRAM picks another program of bench/ (bench_thread_scaling).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="${KEMTIFFN_BENCH_BUILD:-$here/build-bench}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEMTIFFN_BENCH=ON \
  -DKEMTIFFN_TESTS=OFF >/dev/null
program="${KEMTIFFN_BENCH_PROGRAM:-bench_page_count}"
cmake --build "$build" --target "$program"
exec "$build/bench/$program" "$@"
