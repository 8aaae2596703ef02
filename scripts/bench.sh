#!/bin/sh
# Builds the benchmarks in release mode and runs one; extra arguments go to
# the benchmark program (for example --benchmark_filter=Dense).
# KEMTIFFN_BENCH_PROGRAM chooses the program of bench/: bench_page_count (the
# default), bench_page_open, bench_page_rewrite, bench_thread_scaling, bench_strip_read,
# bench_append, bench_page_move, bench_tag_change, bench_peak_memory, bench_http,
# bench_durable_append.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="${KEMTIFFN_BENCH_BUILD:-$here/build-bench}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEMTIFFN_BENCH=ON \
  -DKEMTIFFN_TESTS=OFF -DKEMTIFFN_WERROR=ON >/dev/null
program="${KEMTIFFN_BENCH_PROGRAM:-bench_page_count}"
cmake --build "$build" --target "$program"
exec "$build/bench/$program" "$@"
