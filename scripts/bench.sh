#!/bin/sh
# Builds the benchmarks in release mode and runs them; extra arguments go to
# the benchmark program (for example --benchmark_filter=Dense).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="${KEMTIFFN_BENCH_BUILD:-$here/build-bench}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEMTIFFN_BENCH=ON \
  -DKEMTIFFN_TESTS=OFF -DKEMTIFFN_WERROR=ON >/dev/null
cmake --build "$build" --target bench_page_count
exec "$build/bench/bench_page_count" "$@"
