"""page.asarray() against tifffile's asarray() on the same pages, in one run.

    KEMTIFFN_LIBRARY=build/libkemtiffn.so.1 PYTHONPATH=python \
        /usr/bin/python3 python/bench/bench_asarray.py [--pages N] [--repeat R]

Writes documents of each kind with tifffile into a temporary folder, then
times reading every page's pixels with each package (the medians of R runs,
files in the page cache) and prints one table with the ratios (tifffile's
time over this package's: above 1, this package is faster). tifffile decodes
compressed and tiled pages on a thread pool; the last columns hold it to one
thread, as this package decodes.
"""

import argparse
import os
import statistics
import tempfile
import time

import numpy
import tifffile

import kemtiffn

KINDS = {
    # name: (shape of a page, dtype, tifffile options)
    "gray8 512x512, strips": ((512, 512), "u1", {"rowsperstrip": 64}),
    "rgb8 512x512, one strip": ((512, 512, 3), "u1", {"photometric": "rgb"}),
    "gray16 512x512 big-endian": ((512, 512), ">u2", {"rowsperstrip": 32}),
    "float32 512x512, tiles 128": ((512, 512), "f4", {"tile": (128, 128)}),
    "rgb16 planar 256x256": ((3, 256, 256), "u2", {"photometric": "rgb",
                                                  "planarconfig": "separate"}),
    "gray8 512x512, Deflate": ((512, 512), "u1", {"compression": "zlib", "rowsperstrip": 64}),
    "gray16 512x512, Deflate + Predictor 2": ((512, 512), "u2", {"compression": "zlib",
                                                                 "predictor": 2,
                                                                 "rowsperstrip": 64}),
}


def write(path, shape, dtype, options, pages):
    rng = numpy.random.default_rng(1)
    with tifffile.TiffWriter(path) as tiff:
        for _ in range(pages):
            data = (rng.integers(0, 200, shape) if dtype[-2] != "f" else rng.random(shape))
            tiff.write(data.astype(dtype), metadata=None, **options)


def ours(path):
    with kemtiffn.open(path) as doc:
        return [page.asarray() for page in doc]


def theirs(path, threads=None):
    with tifffile.TiffFile(path) as tiff:
        return [page.asarray(maxworkers=threads) for page in tiff.pages]


def theirs_one_thread(path):
    return theirs(path, 1)


def median_time(function, path, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function(path)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=int, default=50)
    parser.add_argument("--repeat", type=int, default=5)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="kemtiffn-bench-") as folder:
        print(f"{arguments.pages} pages a document, median of {arguments.repeat} runs")
        print(f"{'pages':40} {'kemtiffn ms':>12} {'tifffile ms':>12} {'ratio':>7} "
              f"{'1 thread ms':>12} {'ratio':>7}")
        for name, (shape, dtype, options) in KINDS.items():
            path = os.path.join(folder, "bench.tif")
            write(path, shape, dtype, options, arguments.pages)
            for a, b in zip(ours(path), theirs(path)):  # the same pixels, or no figures
                assert a.shape == b.shape and numpy.array_equal(a, b), name
            mine = median_time(ours, path, arguments.repeat)
            other = median_time(theirs, path, arguments.repeat)
            single = median_time(theirs_one_thread, path, arguments.repeat)
            print(f"{name:40} {mine * 1e3:12.1f} {other * 1e3:12.1f} {other / mine:6.2f}x "
                  f"{single * 1e3:12.1f} {single / mine:6.2f}x")


if __name__ == "__main__":
    main()
