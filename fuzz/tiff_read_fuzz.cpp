// Drives a hostile document through everything a reading host does: open,
// page count, every page opened raw and corrected, tags and deferred values
// read, image data read to its end, one tag changed so that close rewrites the
// directory, and a page move and delete. Only the public interface is used.
#include "tiff_read_fuzz.h"

#include <cstring>

#include "kemtiffn.h"
#include "memory_file.h"

namespace kemfuzz {
namespace {

constexpr int32_t kMaxPages = 32;
constexpr int64_t kMaxDataPerPage = 8 << 20;

} // namespace

void ReadTags(KemTiffPage page) {
  static uint8_t value[4096];
  KemtList tags = KemTiffPageTags(page);
  int32_t size = KemtListSize(tags);
  for (int32_t i = 0; i < size; ++i) {
    KemtTag tag = KemtListIndex(tags, i);
    uint32_t flags = 0, count = 0;
    KemtTagGetFlags(tag, &flags);
    KemtTagGetCount(tag, &count);
    if (flags & TAG_DEFERRED) {
      uint32_t bytes = count < sizeof value ? count : sizeof value;
      KemTiffPageGetData(page, tag, 0, KEMT_BYTE, bytes, value);
    } else {
      uint32_t elements = count < 512 ? count : 512; // 512 RATIONALs fill the buffer
      KemTiffPageGetData(page, tag, 0, KEMT_RATIONAL, elements, value);
    }
  }
}

void ReadData(KemTiffPage page) {
  static uint8_t buffer[4096];
  int64_t total = 0;
  int32_t zeros = 0;
  while (total < kMaxDataPerPage && zeros < 100000) {
    int32_t got = KemTiffPageRead(page, buffer, sizeof buffer);
    if (got < 0) break;
    if (got == 0) ++zeros;
    total += got;
  }
}

namespace {

void VisitPage(KemTiffDoc doc, int32_t index, uint32_t mode, bool rewrite) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, index, mode) != 0) return;
  ReadTags(page);
  ReadData(page);
  if (rewrite) {
    KemtTag tag = KemtListIndex(KemTiffPageTags(page), 0);
    uint32_t flags = 0;
    if (KemtTagGetFlags(tag, &flags) == 0) KemtTagSetFlags(tag, flags | TAG_CHANGED);
  }
  KemTiffPageClose(page);
}

} // namespace

void RunTiffReadFuzz(const uint8_t *data, size_t size) {
  MemoryFileReset(data, size);
  DriverFns fns{};
  uint32_t driverId = 0;
  KemIFSetup(&driverId, &fns);

  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, "fuzz.tif");
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READWRITE);
  IOFns table = MemoryFileTable();
  fns.SetIOFns(doc, &table);

  if (KemTiffDocOpen(doc) == 0) {
    int32_t end = 0;
    KemTiffDocPageCheck(doc, 2, &end);
    int32_t pages = KemTiffDocPageCount(doc);
    if (pages > kMaxPages) pages = kMaxPages;
    for (int32_t p = 1; p <= pages; ++p) {
      VisitPage(doc, p, MODE_READ | MODE_RAW, false);
      VisitPage(doc, p, MODE_READ, p <= 2);
    }
    if (pages > 1) {
      KemTiffDocPageMove(doc, 1, 1, pages + 1);
      KemTiffDocPageDelete(doc, pages, pages);
    }
    KemTiffDocPageCount(doc);
  }
  KemTiffFree(doc);
}

} // namespace kemfuzz
