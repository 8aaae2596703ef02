// Deleting page 1, and moving the last page to the front, of a 1 GiB document
// of 256 pages (four 1 MiB strips a page): KemTiffDocPageDelete and
// KemTiffDocPageMove, each from a fresh open of the document and counting
// the bytes the process writes (/proc/self/io), against tiffcp writing the
// document again without page 1, or with the last page first, in the same
// run. The library's change is undone after each iteration (not timed).
// KEMTIFFN_BENCH_GIB_PAGES shrinks the document. The same two changes run on
// a 6 GiB sparse BigTIFF (64 pages of one 96 MiB strip each, all data in one
// hole, the directories at the end above 4 GiB) against `tiffcp -8`, which
// writes the whole 6 GiB again (the output is removed after each run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_document.h"
#include "bench_process.h"
#include "bench_report.h"
#include "kemtiffn.h"

namespace {

const bench::Shape kShape{"move", bench::Sized("KEMTIFFN_BENCH_GIB_PAGES", 256), 1 << 20, 4};

// The documents: the 1 GiB classic one, and the 6 GiB sparse BigTIFF.
struct Document {
  std::string path;
  int32_t pages;
  uint32_t headerSize;  // what deleting page 1 changes
};

constexpr int32_t kSparsePages = 64;
// KEMTIFFN_BENCH_SPARSE_STRIP_MIB shrinks the sparse document's strips (96 MiB:
// 6 GiB in all); the smoke's are 1 MiB, so that tiffcp writes 64 MiB.
const uint64_t kSparseStrip = uint64_t{bench::Sized("KEMTIFFN_BENCH_SPARSE_STRIP_MIB", 96)} << 20;

bool SetLong(KemTiffPage page, uint32_t number, uint32_t type, uint64_t value) {
  KemtTag tag = KemtTagNew(number, type, TAG_WRITE);
  return KemtTagSetData(tag, 0, KEMT_LONG8, 1, &value) == 0 &&
         KemtListInsert(KemTiffPageTags(page), tag) == 0;
}

// The 16-byte header, a hole of 64 strips of 96 MiB, then 64 directories,
// page p's strip being the p-th of the hole; made once per machine.
std::string SparseBigTiff() {
  const std::string path = bench::Folder() + "/kemtiffn-bench-sparse-bigtiff-" +
                           std::to_string(kSparseStrip >> 20) + "m-strips.tif";
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  const std::string part = path + ".part";
  unlink(part.c_str());
  KemTiffDoc doc = bench::CreateDocument(part, true);
  KemTiffFree(doc);
  bool ok = doc != 0 && truncate(part.c_str(), off_t(16 + kSparsePages * kSparseStrip)) == 0;
  doc = ok ? bench::OpenReadWrite(part) : 0;
  for (int32_t p = 0; ok && p < kSparsePages; ++p) {
    KemTiffPage page = 0;
    ok = KemTiffPageOpen(doc, &page, p + 1, MODE_INSERT) == 0;
    const uint32_t width = 8192, rows = uint32_t(kSparseStrip / width);
    ok = ok && SetLong(page, 256, KEMT_LONG, width) && SetLong(page, 257, KEMT_LONG, rows) &&
         SetLong(page, 258, KEMT_SHORT, 8) && SetLong(page, 262, KEMT_SHORT, 1) &&
         SetLong(page, 278, KEMT_LONG, rows) &&
         SetLong(page, 273, KEMT_LONG8, 16 + uint64_t(p) * kSparseStrip) &&
         SetLong(page, 279, KEMT_LONG8, kSparseStrip);
    if (page != 0) ok = KemTiffPageClose(page) == 0 && ok;
  }
  // The close of a new page sets its length from the data written through
  // it (none here): the length is given again to the page as read.
  for (int32_t p = 0; ok && p < kSparsePages; ++p) {
    KemTiffPage page = 0;
    ok = KemTiffPageOpen(doc, &page, p + 1, MODE_READ) == 0 &&
         SetLong(page, 257, KEMT_LONG, kSparseStrip / 8192);
    if (page != 0) ok = KemTiffPageClose(page) == 0 && ok;
  }
  KemTiffFree(doc);
  if (!ok || rename(part.c_str(), path.c_str()) != 0) std::exit(1);
  return path;
}

Document Of(bool sparse) {
  if (sparse) return {SparseBigTiff(), kSparsePages, 16};
  return {bench::Document(kShape), int32_t(kShape.pages), 8};
}

// Runs change on a fresh read-write open of the document, timed, then undo,
// untimed; once more after the timed loop to count the bytes written.
template <typename Change, typename Undo>
void TimeChange(benchmark::State &state, const std::string &path, Change change, Undo undo) {
  auto once = [&] {
    KemTiffDoc doc = bench::OpenReadWrite(path);
    const bool ok = doc != 0 && change(doc);
    KemTiffFree(doc);
    return ok;
  };
  for (auto _ : state) {
    const bool ok = once();
    state.PauseTiming();
    if (!ok || !undo(path)) {
      state.SkipWithError("change or undo failed");
      return;
    }
    state.ResumeTiming();
  }
  const bench::ProcessIo before = bench::IoOf();
  const bool ok = once();
  state.counters["bytes_written"] = double((bench::IoOf() - before).bytesWritten);
  if (!ok || !undo(path)) state.SkipWithError("change or undo failed");
}

// The header as it was, put back after page 1 was deleted.
bool PutHeaderBack(const std::string &path, const std::vector<char> &header) {
  int fd = open(path.c_str(), O_WRONLY);
  const bool ok = fd >= 0 && pwrite(fd, header.data(), header.size(), 0) == ssize_t(header.size());
  if (fd >= 0) close(fd);
  return ok;
}

void BM_Kem_DeletePage1(benchmark::State &state, bool sparse) {
  const Document d = Of(sparse);
  std::vector<char> header(d.headerSize);
  int fd = open(d.path.c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, header.data(), header.size(), 0) != ssize_t(header.size()))
    state.SkipWithError("cannot read the header");
  if (fd >= 0) close(fd);
  TimeChange(
      state, d.path, [](KemTiffDoc doc) { return KemTiffDocPageDelete(doc, 1, 1) == 0; },
      [&](const std::string &p) { return PutHeaderBack(p, header); });
}

void BM_Kem_MoveLastToFront(benchmark::State &state, bool sparse) {
  const Document d = Of(sparse);
  const int32_t pages = d.pages;
  TimeChange(
      state, d.path,
      [pages](KemTiffDoc doc) {
        return KemTiffDocPageCount(doc) == pages && KemTiffDocPageMove(doc, pages, pages, 1) == 0;
      },
      [pages](const std::string &p) {
        KemTiffDoc doc = bench::OpenReadWrite(p);
        const bool ok = KemTiffDocPageCount(doc) == pages &&
                        KemTiffDocPageMove(doc, 1, 1, pages + 1) == 0;
        KemTiffFree(doc);
        return ok;
      });
}

// tiffcp copying the given directories (0-based, in that order) to a new
// file (BigTIFF, -8, for the sparse document).
void Tiffcp(benchmark::State &state, bool sparse, const std::vector<int32_t> &directories) {
  const Document d = Of(sparse);
  const std::string out = bench::Folder() + "/kemtiffn-bench-tiffcp-" + std::to_string(getpid()) + ".tif";
  std::string input = d.path;
  for (int32_t dir : directories) input.append(1, ',').append(std::to_string(dir));
  std::vector<std::string> command{"tiffcp"};
  if (sparse) command.push_back("-8");
  command.push_back(input);
  command.push_back(out);
  uint64_t written = 0;
  for (auto _ : state) {
    const bench::ChildRun run = bench::RunChild(command);
    unlink(out.c_str());
    if (!run.ok) {
      state.SkipWithError("tiffcp failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    written += run.io.bytesWritten;
  }
  state.counters["bytes_written"] =
      benchmark::Counter(double(written), benchmark::Counter::kAvgIterations);
}

void BM_Tiffcp_DeletePage1(benchmark::State &state, bool sparse) {
  const int32_t pages = Of(sparse).pages;
  std::vector<int32_t> directories;
  for (int32_t dir = 1; dir < pages; ++dir) directories.push_back(dir);
  Tiffcp(state, sparse, directories);
}

void BM_Tiffcp_MoveLastToFront(benchmark::State &state, bool sparse) {
  const int32_t pages = Of(sparse).pages;
  std::vector<int32_t> directories{pages - 1};
  for (int32_t dir = 0; dir + 1 < pages; ++dir) directories.push_back(dir);
  Tiffcp(state, sparse, directories);
}

BENCHMARK_CAPTURE(BM_Kem_DeletePage1, Classic, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Kem_MoveLastToFront, Classic, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tiffcp_DeletePage1, Classic, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Tiffcp_MoveLastToFront, Classic, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Kem_DeletePage1, SparseBigTiff6G, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Kem_MoveLastToFront, SparseBigTiff6G, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tiffcp_DeletePage1, SparseBigTiff6G, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Tiffcp_MoveLastToFront, SparseBigTiff6G, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"delete page 1: tiffcp / libkemtiffn", "BM_Tiffcp_DeletePage1/Classic",
        "BM_Kem_DeletePage1/Classic", "us"},
       {"move last page to front: tiffcp / libkemtiffn", "BM_Tiffcp_MoveLastToFront/Classic",
        "BM_Kem_MoveLastToFront/Classic", "us"},
       {"6 GiB sparse BigTIFF, delete page 1: tiffcp -8 / libkemtiffn",
        "BM_Tiffcp_DeletePage1/SparseBigTiff6G", "BM_Kem_DeletePage1/SparseBigTiff6G", "us"},
       {"6 GiB sparse BigTIFF, move last page to front: tiffcp -8 / libkemtiffn",
        "BM_Tiffcp_MoveLastToFront/SparseBigTiff6G", "BM_Kem_MoveLastToFront/SparseBigTiff6G",
        "us"}});
}
