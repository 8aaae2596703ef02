#!/bin/sh
# Builds the benchmarks in release mode, runs every case of bench/ with
# repetitions and prints one table (bench/bench_table.py): this library's
# figure, the peer's and their ratio, medians of the repetitions of one run,
# and whether each side ran in-process or as fresh processes.
#
#   KEMTIFFN_BENCH_REPETITIONS  repetitions of each case (default 5)
#   KEMTIFFN_BENCH_DIR          folder for the documents (default /tmp); the run
#                               makes its own folder inside it and removes it
#   KEMTIFFN_BENCH_LOGS         folder to keep the programs' output and JSON in
#   KEMTIFFN_BENCH_SMOKE=1      tiny documents, one repetition (the CI smoke)
#   KEMTIFFN_BENCH_BUILD        build folder (default build-bench)
#   KEMTIFFN_BENCH_JOBS         build jobs (default 4)
# Extra arguments go to every benchmark program.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="${KEMTIFFN_BENCH_BUILD:-$here/build-bench}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEMTIFFN_BENCH=ON \
  -DKEMTIFFN_TESTS=OFF -DKEMTIFFN_WERROR=ON >/dev/null
cmake --build "$build" -j "${KEMTIFFN_BENCH_JOBS:-4}"

work=$(mktemp -d "${KEMTIFFN_BENCH_DIR:-/tmp}/kemtiffn-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
export TMPDIR="$work"
repetitions="${KEMTIFFN_BENCH_REPETITIONS:-5}"
if [ "${KEMTIFFN_BENCH_SMOKE:-0}" = 1 ]; then
  repetitions=1
  export KEMTIFFN_BENCH_DENSE_PAGES=200 KEMTIFFN_BENCH_SPARSE_PAGES=50 \
    KEMTIFFN_BENCH_FRESH_SMALL_PAGES=20 KEMTIFFN_BENCH_FRESH_MEDIUM_PAGES=50 \
    KEMTIFFN_BENCH_STRIP_PAGES=2 KEMTIFFN_BENCH_STRIP_BYTES=65536 \
    KEMTIFFN_BENCH_APPEND_PAGES=100 KEMTIFFN_BENCH_GIB_PAGES=4 KEMTIFFN_BENCH_TAG_PAGES=20 \
    KEMTIFFN_BENCH_LARGE_PAGES=1 KEMTIFFN_BENCH_HTTP_PAGES=4 \
    KEMTIFFN_BENCH_SPLIT_PAGES=10 KEMTIFFN_BENCH_SPLIT_LARGE_PAGES=20 KEMTIFFN_BENCH_EXIF_PAGES=20 \
    KEMTIFFN_BENCH_COPY_LARGE_PAGES=2 KEMTIFFN_BENCH_COPY_SMALL_PAGES=20 \
    KEMTIFFN_BENCH_SCALING_DIVISOR=100 KEMTIFFN_BENCH_SPARSE_STRIP_MIB=1 KEMTIFFN_BENCH_BIGTIFF_PAGES=100
  set -- --benchmark_min_time=0.01 "$@"
else
  # Repetitions of the cases of one program in random order, so that a ratio's
  # two sides see the same drift of a shared machine.
  set -- --benchmark_enable_random_interleaving=true "$@"
fi

logs="${KEMTIFFN_BENCH_LOGS:-$work/logs}"
mkdir -p "$logs"
for program in strip_read page_count page_open append page_move tag_change split page_copy \
  copy_exif bigtiff scaling peak_memory thread_scaling http; do
  echo "== bench_$program" >&2
  "$build/bench/bench_$program" --benchmark_repetitions="$repetitions" \
    --benchmark_out="$logs/$program.json" --benchmark_out_format=json --benchmark_color=false \
    "$@" >"$logs/$program.txt" 2>&1 || {
    cat "$logs/$program.txt" >&2
    echo "bench_$program failed" >&2
    exit 1
  }
done

echo
# The processor as the kernel reports it, read at run time (model, caches).
if command -v lscpu >/dev/null 2>&1; then
  lscpu | grep -E '^(Model name|Thread\(s\) per core|Core\(s\) per socket|Socket\(s\)|L1d|L2|L3)' |
    sed 's/  */ /g'
fi
echo "Machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
  "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg); Linux $(uname -r), documents on" \
  "$(df -T "$work" | awk 'NR == 2 {print $2}'), libtiff $(pkg-config --modversion libtiff-4 2>/dev/null);" \
  "$repetitions repetitions, medians"
if [ "${KEMTIFFN_BENCH_SMOKE:-0}" = 1 ]; then
  echo "Smoke run: tiny documents, one repetition; the figures only show that every case runs."
fi
python3 "$here/bench/bench_table.py" "$logs"/*.json
