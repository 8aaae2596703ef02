// A 1,000-page document with an Exif directory on every page (ISO, exposure
// time, date; written here through KemTiffSubPageNew), copied as a user
// copies it, each tool as a process: `kemtiff copy DOC out.tif` keeps every
// page's Exif; `tiffcp DOC out.tif` drops them all; and `exiftool
// -tagsfromfile DOC -exif:all out.tif` on tiffcp's output, the usual way to
// bring them back, restores the first page's only (exiftool writes IFD0).
// Each iteration writes a fresh output (removed untimed); the time is the
// child's, spawn to exit. KEMTIFFN_BENCH_EXIF_PAGES shrinks the document.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_document.h"
#include "bench_process.h"
#include "bench_report.h"

namespace {

const bench::Shape kShape{"exif", bench::Sized("KEMTIFFN_BENCH_EXIF_PAGES", 1000), 4096};

bool AppendPageWithExif(KemTiffDoc doc, const std::vector<char> &strip, uint32_t p) {
  KemTiffPage page = 0, exif = 0;
  if (KemTiffPageOpen(doc, &page, 0x7FFFFFFF, MODE_INSERT) != 0) return false;
  bench::DescribePage(KemTiffPageTags(page), kShape);
  bool ok = KemTiffPageWrite(page, strip.data(), int32_t(strip.size())) == int32_t(strip.size());
  ok = ok && KemTiffSubPageNew(page, &exif, 34665) == 0;
  if (ok) {
    KemtList tags = KemTiffPageTags(exif);
    bench::SetLong(tags, 34855, KEMT_SHORT, 100 + p);  // ISOSpeedRatings
    const uint32_t exposure[2] = {1, 250};
    KemtTag time = KemtTagNew(33434, KEMT_RATIONAL, TAG_WRITE);  // ExposureTime
    KemtTagSetData(time, 0, KEMT_RATIONAL, 1, exposure);
    KemtListInsert(tags, time);
    KemtTag date = KemtTagNew(36867, KEMT_ASCII, TAG_WRITE);  // DateTimeOriginal
    KemtTagSetData(date, 0, KEMT_ASCII, 0, "2026:12:25 10:00:00");
    KemtListInsert(tags, date);
    ok = KemTiffPageClose(exif) == 0;
  }
  return KemTiffPageClose(page) == 0 && ok;
}

std::string Document() {
  const std::string path = bench::PathOf(kShape);
  if (std::filesystem::exists(path)) return path;
  const std::string part = path + ".part";
  std::filesystem::remove(part);
  KemTiffDoc doc =
      bench::OpenWithMode(part, FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW);
  std::vector<char> strip(kShape.stripBytes);
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = char(i * 7 + 1);
  bool ok = doc != 0;
  for (uint32_t p = 0; ok && p < kShape.pages; ++p) ok = AppendPageWithExif(doc, strip, p);
  KemTiffFree(doc);
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::filesystem::rename(part, path);
  return path;
}

std::string Output(const char *name) {
  return bench::Folder() + "/kemtiffn-bench-exif-" + name + ".tif";
}

bench::ChildRun Kemtiff(const std::string &doc, const std::string &out) {
  return bench::RunChild({KEMTIFF_TOOL, "copy", doc, out});
}

bench::ChildRun Tiffcp(const std::string &doc, const std::string &out) {
  return bench::RunChild({"tiffcp", doc, out});
}

// exiftool on a copy tiffcp made (untimed, before each run).
bench::ChildRun Exiftool(const std::string &doc, const std::string &out) {
  if (!Tiffcp(doc, out).ok) return {};
  return bench::RunChild(
      {"exiftool", "-q", "-overwrite_original", "-tagsfromfile", doc, "-exif:all", out});
}

template <bench::ChildRun (*Copy)(const std::string &, const std::string &)>
void Run(benchmark::State &state, const char *name) {
  const std::string doc = Document(), out = Output(name);
  for (auto _ : state) {
    std::filesystem::remove(out);
    const bench::ChildRun run = Copy(doc, out);
    if (!run.ok) {
      state.SkipWithError("the copy failed (is the tool installed?)");
      break;
    }
    state.SetIterationTime(run.seconds);
  }
  std::filesystem::remove(out);
}

void BM_Kem_CopyExif(benchmark::State &s) {
  Run<Kemtiff>(s, "kem");
}
void BM_Tiffcp_CopyExif(benchmark::State &s) {
  Run<Tiffcp>(s, "tiffcp");
}
void BM_Exiftool_TagsFromFile(benchmark::State &s) {
  Run<Exiftool>(s, "exiftool");
}

BENCHMARK(BM_Kem_CopyExif)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Tiffcp_CopyExif)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Exiftool_TagsFromFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"copy of 1,000 pages with Exif: tiffcp (drops it) / kemtiff copy", "BM_Tiffcp_CopyExif",
        "BM_Kem_CopyExif", "ms"},
       {"copy of 1,000 pages with Exif: exiftool -tagsfromfile (page 1 only) / kemtiff copy",
        "BM_Exiftool_TagsFromFile", "BM_Kem_CopyExif", "ms"}});
}
