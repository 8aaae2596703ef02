"""Per-page cost of the package: against the C library, and against tifffile, in one run.

    KEMTIFFN_LIBRARY=build/libkemtiffn.so.1 PYTHONPATH=python \
        /usr/bin/python3 python/bench/bench_pages.py [--pages N] [--repeat R] [--clock cpu|wall] \
        [--case shape|tags|strips ...]

Writes documents of N small pages with tifffile into a temporary folder and
compiles page_loop.c (next to this script) against the library the package
loaded. Each repetition then times, one after another:

- shape: every page opened, page.shape read, the page closed (the C loop
  finds and reads the four tags shape needs; tifffile reads page.shape);
- tags: the same and dict(page.tags) too; the C loop reads every entry's
  number, type, count, flags and value; tifffile every tag's value;
- strips: every strip of every page read (page.strips()); the C loop reads
  them into one buffer; tifffile reads them with FileHandle.read_segments
  over each page's data offsets and byte counts.

The table gives the medians of the repetitions (files in the page cache),
the microseconds per page the package adds over the C loop and the ratio
tifffile's time / the package's (above 1: the package is faster), each of
those two the median of the repetitions' own differences and ratios. Times
are the processor time of the process by default (--clock cpu), which
leaves out the moments other processes held the processor; --clock wall
gives the wall clock's.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy
import tifffile

import kemtiffn
from kemtiffn._lib import lib

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = os.path.join(HERE, "..", "..", "include")

KINDS = {
    # name: (shape of a page, tifffile options)
    "gray8 64x64, 4 strips": ((64, 64), {"rowsperstrip": 16}),
    "rgb8 32x32, 1 strip": ((32, 32, 3), {"photometric": "rgb"}),
}


def write(path, shape, options, pages):
    data = numpy.arange(numpy.prod(shape), dtype=numpy.uint8).reshape(shape)
    with tifffile.TiffWriter(path) as tiff:
        for _ in range(pages):
            tiff.write(data, metadata=None, **options)


def compile_loop(folder):
    """page_loop.c built against the library the package loaded."""
    library = os.path.abspath(lib._name)
    program = os.path.join(folder, "page_loop")
    compiler = os.environ.get("CC", "cc")
    subprocess.run([compiler, "-O2", "-std=c11", "-I", INCLUDE,
                    os.path.join(HERE, "page_loop.c"), library,
                    "-Wl,-rpath," + os.path.dirname(library), "-o", program], check=True)
    return program


def c_loop(program, what, cpu):
    def run(path):
        # Two passes in one process; the second is the one timed, warm as
        # the Python passes are.
        out = subprocess.run([program, path, what, "2"], check=True, capture_output=True,
                             text=True).stdout.split()
        return float(out[-1] if cpu else out[-2])
    return run


def ours_shape(path):
    with kemtiffn.open(path) as doc:
        for page in doc:
            page.shape


def theirs_shape(path):
    with tifffile.TiffFile(path) as tiff:
        for page in tiff.pages:
            page.shape


def ours_tags(path):
    with kemtiffn.open(path) as doc:
        for page in doc:
            page.shape
            dict(page.tags)


def theirs_tags(path):
    with tifffile.TiffFile(path) as tiff:
        for page in tiff.pages:
            page.shape
            {tag.code: tag.value for tag in page.tags}


def ours_strips(path):
    with kemtiffn.open(path) as doc:
        for page in doc:
            page.strips()


def theirs_strips(path):
    with tifffile.TiffFile(path) as tiff:
        handle = tiff.filehandle
        for page in tiff.pages:
            for _ in handle.read_segments(page.dataoffsets, page.databytecounts):
                pass


def timed(function, cpu):
    clock = time.process_time if cpu else time.perf_counter

    def run(path):
        start = clock()
        function(path)
        return clock() - start
    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=int, default=10000)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--case", action="append", choices=("shape", "tags", "strips"),
                        help="only this case (may be given more than once; default: all)")
    parser.add_argument("--clock", choices=("cpu", "wall"), default="cpu",
                        help="processor time of the process (default: on a shared machine "
                        "it leaves out the time other processes held the processor), "
                        "or the wall clock")
    arguments = parser.parse_args()
    pages = arguments.pages
    cpu = arguments.clock == "cpu"
    with tempfile.TemporaryDirectory(prefix="kemtiffn-bench-") as folder:
        program = compile_loop(folder)
        cases = {
            "shape": {"C": c_loop(program, "shape", cpu), "kemtiffn": timed(ours_shape, cpu),
                      "tifffile": timed(theirs_shape, cpu)},
            "tags": {"C": c_loop(program, "tags", cpu), "kemtiffn": timed(ours_tags, cpu),
                     "tifffile": timed(theirs_tags, cpu)},
            "strips": {"C": c_loop(program, "strips", cpu), "kemtiffn": timed(ours_strips, cpu),
                       "tifffile": timed(theirs_strips, cpu)},
        }
        if arguments.case:
            cases = {case: runs for case, runs in cases.items() if case in arguments.case}
        print(f"{pages} pages a document, median of {arguments.repeat} runs, "
              f"{arguments.clock} time, "
              f"Python {sys.version.split()[0]}, tifffile {tifffile.__version__}")
        print(f"{'document':26} {'case':7} {'C us/page':>10} {'kemtiffn':>9} "
              f"{'+us/page':>9} {'tifffile':>9} {'ratio':>6}")
        for name, (shape, options) in KINDS.items():
            path = os.path.join(folder, name.split()[0] + ".tif")
            write(path, shape, options, pages)
            for case, runs in cases.items():
                times = {who: [] for who in runs}
                for _ in range(arguments.repeat):  # the three alternate
                    for who, run in runs.items():
                        times[who].append(run(path))
                per_page = {who: statistics.median(t) / pages * 1e6 for who, t in times.items()}
                # The difference and the ratio are the medians of each
                # repetition's own, so that a repetition slowed by the machine
                # is compared with the others of that same moment.
                added = statistics.median(ours - c for ours, c in
                                          zip(times["kemtiffn"], times["C"])) / pages * 1e6
                ratio = statistics.median(theirs / ours for theirs, ours in
                                          zip(times["tifffile"], times["kemtiffn"]))
                print(f"{name:26} {case:7} {per_page['C']:10.2f} {per_page['kemtiffn']:9.2f} "
                      f"{added:9.2f} {per_page['tifffile']:9.2f} {ratio:6.2f}")
            os.remove(path)
    print("us/page: microseconds per page; +us/page: kemtiffn - C; "
          "ratio: tifffile / kemtiffn (both medians of each repetition's own)")
    print("load average at the end: " + " ".join(f"{load:.1f}" for load in os.getloadavg()))


if __name__ == "__main__":
    main()
