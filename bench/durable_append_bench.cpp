// The cost of durable mode: appending pages (open, write one strip, close) to
// a document with DurableWritesTag off and on, for small and large strips.
// libtiff appending the same pages to an open file (TIFFWriteDirectory, no
// flush) runs in the same program as the peer.
//
// The documents go to $KEMTIFFN_BENCH_DIR, else $TMPDIR, else /tmp: durable
// mode costs what the file system's fdatasync costs, nothing on tmpfs, so
// the folder should be on the disk that matters. Each run starts a new file
// and removes it at the end. Times are wall-clock: a flush waits for the
// disk without using the processor.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_libtiff_page.h"
#include "kemtiffn.h"

namespace {

std::string PathOf(const char *name) {
  const char *dir = std::getenv("KEMTIFFN_BENCH_DIR");
  if (dir == nullptr || *dir == 0) dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == 0) dir = "/tmp";
  return std::string(dir) + "/kemtiffn-bench-" + name + "-" + std::to_string(getpid()) + ".tif";
}

constexpr uint32_t kWidth = 256;

void SetValue(KemtList tags, uint32_t number, uint32_t type, uint32_t value) {
  KemtTag tag = KemtListFind(tags, number);
  if (tag == 0) {
    tag = KemtTagNew(number, type, TAG_WRITE);
    KemtListInsert(tags, tag);
  }
  KemtTagSetData(tag, 0, KEMT_LONG, 1, &value);
}

// One 8-bit grey page of stripBytes bytes (rows of kWidth), in one strip.
bool AppendPage(KemTiffDoc doc, const std::vector<uint8_t> &strip) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, 0x7FFF, MODE_INSERT) != 0) return false;
  KemtList tags = KemTiffPageTags(page);
  SetValue(tags, 256, KEMT_LONG, kWidth);  // ImageWidth
  SetValue(tags, 258, KEMT_SHORT, 8);      // BitsPerSample
  const int32_t length = int32_t(strip.size());
  const bool written = KemTiffPageWrite(page, strip.data(), length) == length;
  return KemTiffPageClose(page) == 0 && written;
}

// Removes the document and counts pages and bytes appended.
void Finish(benchmark::State &state, const std::string &path, size_t stripBytes) {
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(stripBytes));
}

// Classic TIFF offsets stop at 2 GiB here: a long run starts a new document
// (untimed) every kRestartBytes of strips.
constexpr uint64_t kRestartBytes = uint64_t{1} << 30;

KemTiffDoc NewDocument(const std::string &path, bool durable) {
  unlink(path.c_str());
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  KemtTag mode = KemtTagNew(DurableWritesTag, KEMT_LONG, 0);
  KemtTagSetOneLong(mode, durable ? 1 : 0);
  KemtListInsert(settings, mode);
  if (KemTiffDocOpen(doc) != 0) {
    KemTiffFree(doc);
    return 0;
  }
  return doc;
}

void BM_Kem_Append(benchmark::State &state) {
  const bool durable = state.range(0) != 0;
  const std::vector<uint8_t> strip(size_t(state.range(1)), 0x5A);
  const std::string path = PathOf(durable ? "durable" : "plain");
  const uint64_t pagesPerDocument = kRestartBytes / strip.size();
  KemTiffDoc doc = NewDocument(path, durable);
  if (doc == 0) state.SkipWithError("cannot create the document");
  sync();  // no write-back left over from an earlier case to wait for
  uint64_t pages = 0;
  for (auto _ : state) {
    if (++pages % pagesPerDocument == 0) {
      state.PauseTiming();
      KemTiffFree(doc);
      doc = NewDocument(path, durable);
      state.ResumeTiming();
    }
    if (doc == 0 || !AppendPage(doc, strip)) {
      state.SkipWithError("append failed");
      break;
    }
  }
  KemTiffFree(doc);
  Finish(state, path, strip.size());
}

void BM_Libtiff_Append(benchmark::State &state) {
  const std::vector<uint8_t> strip(size_t(state.range(1)), 0x5A);
  const std::string path = PathOf("libtiff");
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) {
    state.SkipWithError("cannot create the document");
    return;
  }
  const uint32_t rows = uint32_t(strip.size()) / kWidth;
  sync();
  for (auto _ : state) {
    if (!bench::LibtiffAppendPage(tiff, kWidth, rows, const_cast<uint8_t *>(strip.data()),
                                  tmsize_t(strip.size()))) {
      state.SkipWithError("append failed");
      break;
    }
  }
  TIFFClose(tiff);
  Finish(state, path, strip.size());
}

// {durable, strip bytes}: a 4 KB page and a 256 KB page.
BENCHMARK(BM_Kem_Append)
    ->ArgNames({"durable", "bytes"})
    ->ArgsProduct({{0, 1}, {4096, 262144}})
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_Libtiff_Append)
    ->ArgNames({"durable", "bytes"})
    ->ArgsProduct({{0}, {4096, 262144}})
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

int main(int argc, char **argv) {
  TIFFSetWarningHandler(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
