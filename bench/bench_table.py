#!/usr/bin/env python3
"""Prints the table of benchmark cases from the JSON files of one or more runs
of scripts/bench-all.sh: for each case this library's figure, the peer's, the
ratio (>1 always means this library does better) and the target.

The files of one run share a folder (KEMTIFFN_BENCH_LOGS); give the files of
several runs to pool them. A figure is the median of all repetitions of its
case. A ratio is formed in each run from that run's two medians, and the table
gives the median of those per-run ratios: runs on a machine of changing speed
then cannot pair a fast run's figure with a slow run's."""
import json
import os
import statistics
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(paths):
    """{run folder: {name without /real_time, /manual_time, /iterations:N: [repetitions]}}"""
    groups = {}
    for path in paths:
        runs = groups.setdefault(os.path.dirname(os.path.abspath(path)), {})
        with open(path) as f:
            text = f.read()
        # A program whose cases a --benchmark_filter left out writes nothing.
        if text.strip():
            for run in json.loads(text).get("benchmarks", []):
                if run.get("run_type") != "iteration" or run.get("error_occurred"):
                    continue
                parts = [p for p in run["run_name"].split("/")
                         if p not in ("real_time", "manual_time") and not p.startswith("iterations:")]
                runs.setdefault("/".join(parts), []).append(run)
    return list(groups.values())


def figure_values(repetitions, what):
    if what == "seconds":
        return [r["real_time"] * UNIT_SECONDS[r["time_unit"]] for r in repetitions]
    if what == "cpu_seconds":
        return [r["cpu_time"] * UNIT_SECONDS[r["time_unit"]] for r in repetitions]
    return [r[what] for r in repetitions if what in r]


class Figures:
    def __init__(self, groups):
        self.groups = groups

    def _values(self, name, what, group=None):
        sources = [group] if group is not None else self.groups
        values = []
        for runs in sources:
            values += figure_values(runs.get(name, []), what)
        return values

    def value(self, name, what, group=None):
        """Median of one figure ("seconds": time per iteration, or a counter)
        over every run, or over one run's repetitions."""
        values = self._values(name, what, group)
        return statistics.median(values) if values else None

    def fastest(self, name):
        values = self._values(name, "seconds")
        return min(values) if values else None

    def ratio(self, ours, peer, form):
        """Median over the runs of each run's own ratio of medians."""
        ratios = []
        for group in self.groups:
            o, p = self.value(*ours, group=group), self.value(*peer, group=group)
            if o and p and o > 0 and p > 0:
                ratios.append(p / o if form == "peer/ours" else o / p)
        return statistics.median(ratios) if ratios else None


# Cases measured as fresh processes, timed from spawn to exit (the tools, the
# fresh-process readers and writers); every other case runs inside the
# benchmark program, after the cases before it.
PROCESS_MARKS = ("Fresh", "Tiffcp", "Tiffset", "Tiffsplit", "_Split", "_Copy", "_Cp_", "_Scale",
                 "Gdal", "Curl", "PeakMemory")


def how_run(name):
    return "proc" if any(mark in name for mark in PROCESS_MARKS) else "in"


def fmt(value, unit):
    if value is None:
        return "n/a"
    if unit == "ms":
        return "%.3f ms" % (value * 1e3)
    if unit == "us":
        return "%.1f us" % (value * 1e6)
    if unit == "GB/s":
        return "%.2f GB/s" % (value / 1e9)
    if unit == "MiB":
        return "%.1f MiB" % value
    if unit == "x":
        return "%.2fx" % value
    if unit == "/s":
        return "%.0f/s" % value
    if unit == "%":
        return "%.2f %%" % (value * 100)
    if unit == "B":
        return "%.0f B" % value
    return "%.3g %s" % (value, unit)


# Each case: label, (ours name, figure), (peer name, figure) or None, unit,
# how the ratio is formed ("peer/ours" for times and costs, "ours/peer" for
# rates), and the target: (lowest ratio, text), or a test of ours alone.
def cases(fig):
    rows = []

    def pair(label, ours, peer, unit, form, target):
        o = fig.value(*ours)
        p = fig.value(*peer) if peer else None
        ratio = fig.ratio(ours, peer, form) if peer and form in ("peer/ours", "ours/peer") else None
        check, text = target
        met = None
        if check is not None:
            subject = ratio if form != "alone" else o
            met = None if subject is None else check(subject)
        run = how_run(ours[0]) + ("/" + how_run(peer[0]) if peer else "")
        rows.append((label, fmt(o, unit), fmt(p, unit) if peer else "-",
                     "%.2f" % ratio if ratio is not None else "-", text,
                     "-" if met is None else ("met" if met else "MISSED"), run))

    def run_scaling(name, group):
        one = fig.value(name + "/threads:1", "items_per_second", group)
        eight = fig.value(name + "/threads:8", "items_per_second", group)
        return eight / one if one and eight else None

    def median_over_runs(each):
        values = [v for v in (each(group) for group in fig.groups) if v is not None]
        return statistics.median(values) if values else None

    def scaling_row(label, name, peer, target_ratio, text):
        o = median_over_runs(lambda g: run_scaling(name, g))
        p = median_over_runs(lambda g: run_scaling(peer, g)) if peer else None
        ratio = None
        if peer:
            def paired(group):
                mine, theirs = run_scaling(name, group), run_scaling(peer, group)
                return mine / theirs if mine and theirs else None
            ratio = median_over_runs(paired)
        subject = ratio if peer else o
        met = None if subject is None or target_ratio is None else subject >= target_ratio
        rows.append((label, fmt(o, "x"), fmt(p, "x") if peer else "1 thread",
                     "%.2f" % ratio if ratio is not None else "-", text,
                     "-" if met is None else ("met" if met else "MISSED"), "in"))

    def fastest_row(label, ours, peer):
        o, p = fig.fastest(ours), fig.fastest(peer)
        rows.append((label, fmt(o, "ms"), fmt(p, "ms"), "%.2f" % (p / o) if o and p else "-", "shown", "-",
                     how_run(ours) + "/" + how_run(peer)))

    at_least = lambda lowest: (lambda r: r >= lowest)
    pair("read strips 256 MiB, 1 MiB buffer (vs pread loop)", ("BM_Kem_ReadStrips", "bytes_per_second"),
         ("BM_Pread_ReadStrips", "bytes_per_second"), "GB/s", "ours/peer", (at_least(0.95), ">= 0.95"))
    pair("read strips 256 MiB, 1 MiB buffer (vs libtiff TIFFReadRawStrip)",
         ("BM_Kem_ReadStrips", "bytes_per_second"), ("BM_Libtiff_ReadStrips", "bytes_per_second"),
         "GB/s", "ours/peer", (at_least(1.0), ">= 1"))
    pair("page count, dense 100,000 pages, in-process (vs TIFFNumberOfDirectories)", ("BM_Kem_Dense", "seconds"),
         ("BM_Libtiff_Dense", "seconds"), "ms", "peer/ours", (at_least(3.0), ">= 3"))
    for shape, pages, lowest in ((0, "1,000", 1.5), (1, "10,000", 1.5), (2, "100,000", 3.0)):
        pair("page count, dense %s pages, fresh process each (vs libtiff)" % pages,
             ("BM_Kem_Fresh/shape:%d" % shape, "seconds"), ("BM_Libtiff_Fresh/shape:%d" % shape, "seconds"),
             "ms", "peer/ours", (at_least(lowest), ">= %g" % lowest))
    pair("  start-up alone: a one-page document, fresh process each (vs libtiff)",
         ("BM_Kem_Fresh/shape:3", "seconds"), ("BM_Libtiff_Fresh/shape:3", "seconds"), "ms", "peer/ours",
         (None, "shown"))
    pair("page count, sparse 20,000 pages of 50 KB, in-process", ("BM_Kem_Sparse", "seconds"),
         ("BM_Libtiff_Sparse", "seconds"), "ms", "peer/ours", (at_least(4.0), ">= 4"))
    pair("  the reads alone, dense: the whole file in 64 KiB preads, no library (vs libtiff)",
         ("BM_Floor_Dense", "seconds"), ("BM_Libtiff_Dense", "seconds"), "ms", "peer/ours",
         (None, "floor"))
    pair("  the reads alone, sparse: a pread of each directory, no library (vs libtiff)",
         ("BM_Floor_Sparse", "seconds"), ("BM_Libtiff_Sparse", "seconds"), "ms", "peer/ours",
         (None, "floor"))
    pair("  read+write calls per page, dense (libtiff maps the file)", ("BM_Kem_Dense", "syscalls_per_page"),
         ("BM_Libtiff_Dense", "syscalls_per_page"), "calls", "none", (None, "counted"))
    pair("  read+write calls per page, sparse", ("BM_Kem_Sparse", "syscalls_per_page"),
         ("BM_Libtiff_Sparse", "syscalls_per_page"), "calls", "none", (None, "counted"))
    pair("  page faults per page, sparse", ("BM_Kem_Sparse", "faults_per_page"),
         ("BM_Libtiff_Sparse", "faults_per_page"), "faults", "none", (None, "counted"))
    pair("page N open, N = last of 100,000 (vs TIFFSetDirectory)", ("BM_Kem_OpenPageN/permille:1000", "seconds"),
         ("BM_Libtiff_OpenPageN/permille:1000", "seconds"), "us", "peer/ours", (None, "-"))
    pair("page N open: N = 1 over N = last (ours; 1 = independent of N)",
         ("BM_Kem_OpenPageN/permille:0", "seconds"), ("BM_Kem_OpenPageN/permille:1000", "seconds"),
         "us", "peer/ours", (lambda r: 0.85 <= r <= 1.15, "~1 (0.85-1.15)"))
    pair("page N open: N = 1 over N = middle (ours)", ("BM_Kem_OpenPageN/permille:0", "seconds"),
         ("BM_Kem_OpenPageN/permille:500", "seconds"), "us", "peer/ours",
         (lambda r: 0.85 <= r <= 1.15, "~1 (0.85-1.15)"))
    pair("page open: 1,000 known over 100,000 known (ours)", ("BM_Kem_PageOpen_1000Known", "seconds"),
         ("BM_Kem_PageOpen_100000Known", "seconds"), "us", "peer/ours",
         (lambda r: 0.85 <= r <= 1.15, "~1 (0.85-1.15)"))
    pair("read every page front to back, 100,000 pages (vs libtiff)", ("BM_Kem_ReadEveryPage", "seconds"),
         ("BM_Libtiff_ReadEveryPage", "seconds"), "ms", "peer/ours", (at_least(2.0), ">= 2"))
    # Its repetitions fall into two groups (page cache and allocator state of
    # the process), so the fastest repetition of each side stands beside the median.
    fastest_row("  read every page: fastest repetitions", "BM_Kem_ReadEveryPage", "BM_Libtiff_ReadEveryPage")
    pair("append 10,000 single-strip pages (pages/s, vs libtiff)", ("BM_Kem_Append", "pages_per_s"),
         ("BM_Libtiff_Append", "pages_per_s"), "/s", "ours/peer", (at_least(1.5), ">= 1.5"))
    pair("  append: last 1,000 pages' time over first 1,000's (flat = 1)", ("BM_Kem_Append", "last_over_first"),
         ("BM_Libtiff_Append", "last_over_first"), "x", "alone", (lambda r: r <= 1.10, "ours <= 1.10"))
    pair("delete page 1 of 1 GiB (vs tiffcp without it)", ("BM_Kem_DeletePage1/Classic", "seconds"),
         ("BM_Tiffcp_DeletePage1/Classic", "seconds"), "us", "peer/ours", (at_least(1000.0), ">= 1000"))
    pair("  delete page 1: bytes written", ("BM_Kem_DeletePage1/Classic", "bytes_written"),
         ("BM_Tiffcp_DeletePage1/Classic", "bytes_written"), "B", "alone", (lambda b: b <= 12, "ours <= 12"))
    pair("move last page to front of 1 GiB (vs tiffcp reordering)", ("BM_Kem_MoveLastToFront/Classic", "seconds"),
         ("BM_Tiffcp_MoveLastToFront/Classic", "seconds"), "us", "peer/ours", (at_least(1000.0), ">= 1000"))
    pair("  move last to front: bytes written", ("BM_Kem_MoveLastToFront/Classic", "bytes_written"),
         ("BM_Tiffcp_MoveLastToFront/Classic", "bytes_written"), "B", "alone", (lambda b: b <= 12, "ours <= 12"))
    pair("delete page 1 of a 6 GiB sparse BigTIFF (vs tiffcp -8 without it)",
         ("BM_Kem_DeletePage1/SparseBigTiff6G", "seconds"), ("BM_Tiffcp_DeletePage1/SparseBigTiff6G", "seconds"),
         "us", "peer/ours", (at_least(1000.0), ">= 1000"))
    pair("move last page to front of a 6 GiB sparse BigTIFF (vs tiffcp -8 reordering)",
         ("BM_Kem_MoveLastToFront/SparseBigTiff6G", "seconds"),
         ("BM_Tiffcp_MoveLastToFront/SparseBigTiff6G", "seconds"), "us", "peer/ours", (at_least(1000.0), ">= 1000"))
    for what, ours, peer, unit in (("page count, 100,000 pages", "KemCount", "LibtiffCount", "ms"),
                                   ("read every page, 100,000 pages", "KemReadAll", "LibtiffReadAll", "ms"),
                                   ("append 10,000 pages", "KemAppend", "LibtiffAppend", "ms")):
        for layout in ("Big", "Classic"):
            pair("%s %s (vs libtiff; BigTIFF's ratio >= classic's)" % ("BigTIFF" if layout == "Big" else "  classic", what),
                 (ours + "/" + layout, "seconds"), (peer + "/" + layout, "seconds"), unit, "peer/ours", (None, "shown"))
    pair("one document per page, 200 pages (kemtiff copy %d vs tiffsplit)",
         ("BM_Kem_Split200", "seconds"), ("BM_Tiffsplit_Split200", "seconds"), "ms",
         "peer/ours", (lambda r: r >= 1.5, ">= 1.5"))
    pair("one document per page, 10,000 pages (kemtiff copy %d vs tiffsplit)",
         ("BM_Kem_Split10000", "seconds"), ("BM_Tiffsplit_Split10000", "seconds"), "ms",
         "peer/ours", (lambda r: r >= 1.5, ">= 1.5"))
    pair("  one document per page: read+write calls per page (vs tiffsplit)",
         ("BM_Kem_Split200", "calls_per_page"), ("BM_Tiffsplit_Split200", "calls_per_page"),
         "calls", "peer/ours", (lambda r: r > 1, "> 1"))
    pair("copy 1 GiB of 4 MiB pages (kemtiff copy vs tiffcp -c none)", ("BM_Kem_CopyLarge", "seconds"),
         ("BM_Tiffcp_CopyLarge", "seconds"), "ms", "peer/ours", (at_least(1.3), ">= 1.3"))
    pair("copy 1 GiB of 4 MiB pages (kemtiff copy vs cp)", ("BM_Kem_CopyLarge", "seconds"),
         ("BM_Cp_CopyLarge", "seconds"), "ms", "peer/ours", (at_least(1 / 1.2), ">= 0.83 (within 1.2x)"))
    pair("  copy_file_range alone, 4 MiB pieces, 4 KiB further on (vs the same to the same offsets)",
         ("BM_RangeCopy_ShiftedOffsets", "seconds"), ("BM_RangeCopy_SameOffsets", "seconds"), "ms",
         "peer/ours", (None, "floor"))
    pair("  copy 1 GiB: read+write calls (vs tiffcp)", ("BM_Kem_CopyLarge", "calls"),
         ("BM_Tiffcp_CopyLarge", "calls"), "calls", "none", (None, "counted"))
    pair("copy 5,000 small pages (kemtiff copy vs tiffcp -c none)", ("BM_Kem_CopySmall", "seconds"),
         ("BM_Tiffcp_CopySmall", "seconds"), "ms", "peer/ours", (at_least(1.0), "> 1"))
    pair("copy of 1,000 pages with Exif, Exif kept (kemtiff copy vs tiffcp, which drops it)",
         ("BM_Kem_CopyExif", "seconds"), ("BM_Tiffcp_CopyExif", "seconds"), "ms", "peer/ours",
         (None, "-"))
    pair("  the same vs tiffcp + `exiftool -tagsfromfile` (page 1's Exif only)",
         ("BM_Kem_CopyExif", "seconds"), ("BM_Exiftool_TagsFromFile", "seconds"), "ms",
         "peer/ours", (None, "-"))
    pair("change a SHORT tag of page 500 of 1,000 (vs tiffset)", ("BM_Kem_ChangeShortTag", "seconds"),
         ("BM_Tiffset_ChangeShortTag", "seconds"), "us", "peer/ours", (lambda r: r > 1, "> 1"))
    pair("  change a SHORT tag: bytes written (vs tiffset)", ("BM_Kem_ChangeShortTag", "bytes_written"),
         ("BM_Tiffset_ChangeShortTag", "bytes_written"), "B", "peer/ours", (lambda r: r > 1, "> 1"))
    pair("  change a SHORT tag (vs libtiff in this process)", ("BM_Kem_ChangeShortTag", "seconds"),
         ("BM_Libtiff_ChangeShortTag", "seconds"), "us", "peer/ours", (None, "-"))
    pair("peak RSS reading all pages of 1 GiB, 64 KiB buffer", ("BM_Kem_PeakMemoryReadAll", "peak_rss_MiB"),
         None, "MiB", "alone", (lambda m: m <= 16, "<= 16 MiB"))
    pair("http: bytes from nginx for page count + page 1 of 100 MiB (vs gdalinfo /vsicurl/)",
         ("BM_Kem_HttpPage1", "bytes_served"), ("BM_Gdal_HttpInfo", "bytes_served"), "B", "peer/ours",
         (lambda r: r >= 1, ">= 1"))
    pair("  http: bytes over the document's size (ours)", ("BM_Kem_HttpPage1", "share_of_document"),
         ("BM_Curl_HttpWhole", "share_of_document"), "%", "alone", (lambda s: s <= 0.02, "<= 2 %"))
    pair("  http: requests (vs gdalinfo)", ("BM_Kem_HttpPage1", "requests"),
         ("BM_Gdal_HttpInfo", "requests"), "requests", "peer/ours", (lambda r: r >= 1, ">= 1"))
    pair("  http: time (vs gdalinfo)", ("BM_Kem_HttpPage1", "seconds"),
         ("BM_Gdal_HttpInfo", "seconds"), "ms", "peer/ours", (None, "-"))
    # Processor time per operation, summed over the threads: what eight threads
    # cost each other, apart from whether the machine had eight idle cores.
    def cpu_row(label, name, target_ratio, text):
        one = fig.value(name + "/threads:1", "cpu_seconds")
        eight = fig.value(name + "/threads:8", "cpu_seconds")
        implied = 8 * one / eight if one and eight else None
        met = None if implied is None or target_ratio is None else implied >= target_ratio
        rows.append((label, fmt(implied, "x"), "-", "%.2f" % (one / eight) if implied else "-", text,
                     "-" if met is None else ("met" if met else "MISSED"), "in"))

    # The growth from 1,000 to 1,000,000 pages, every figure a fresh process.
    for size in range(4):
        counted = fig.value("BM_Kem_ScaleCount/size:%d" % size, "pages")
        pages = "{:,}".format(int(counted)) if counted else "?"
        for what, case in (("count", "ScaleCount"), ("read every page", "ScaleReadAll"),
                           ("write the document", "ScaleAppend")):
            pair("scaling, %s pages: %s (vs libtiff)" % (pages, what),
                 ("BM_Kem_%s/size:%d" % (case, size), "seconds"),
                 ("BM_Libtiff_%s/size:%d" % (case, size), "seconds"), "ms", "peer/ours", (None, "shown"))
        pair("  scaling, %s pages: memory per known page (peak RSS growth)" % pages,
             ("BM_Kem_ScaleCount/size:%d" % size, "bytes_per_page"),
             ("BM_Libtiff_ScaleCount/size:%d" % size, "bytes_per_page"), "B", "peer/ours", (None, "shown"))
    scaling_row("8 threads, machine control: no library code (8 / 1 thread)", "BM_MachineControl", None,
                None, "the ceiling")
    scaling_row("8 threads, page opens of small pages (8 / 1 thread)", "BM_PageOpen", None, 6.0, ">= 6")
    scaling_row("8 threads, open+read small pages (8 / 1 thread)", "BM_PageOpenRead", None, 6.0, ">= 6")
    scaling_row("  page opens: scaling over the machine control's", "BM_PageOpen", "BM_MachineControl",
                0.85, ">= 0.85")
    scaling_row("8 threads, read 4 MiB pages: scaling (vs pread loop's)", "BM_ReadLargePages",
                "BM_PreadLargePages", 0.9, ">= 0.9")
    cpu_row("  page opens on 8 idle cores: 8 x CPU per op of 1 thread over 8's", "BM_PageOpen", 6.0, ">= 6")
    cpu_row("  open+read on 8 idle cores: 8 x CPU per op of 1 thread over 8's", "BM_PageOpenRead", 6.0,
            ">= 6")
    cpu_row("  machine control, the same", "BM_MachineControl", None, "~8")
    return [r for r in rows if r[1] != "n/a"]


def main():
    fig = Figures(load(sys.argv[1:]))
    rows = cases(fig)
    header = ("case", "libkemtiffn", "peer", "ratio", "target", "", "run")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    missed = sum(1 for r in rows if r[5] == "MISSED")
    print("\n%d rows, %d targets missed (ratio > 1: this library does better)" % (len(rows), missed))
    print("run: ours/peer measured in-process (in: inside the benchmark program, after the cases "
          "before it) or as fresh processes (proc: spawn to exit). A ratio is the median over the "
          "runs given of each run's ratio of its own medians.")


if __name__ == "__main__":
    main()
