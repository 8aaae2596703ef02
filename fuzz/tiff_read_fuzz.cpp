// Drives a hostile document through everything a reading host does: open,
// page count, every page opened raw and corrected, tags and deferred values
// read, image data read to its end, its sub-directories opened the same way
// (nested ones too, one of them changed so that its close refuses), one tag
// changed so that close rewrites the directory, and a page move and delete.
// Only the public interface is used.
#include "tiff_read_fuzz.h"

#include <cstring>

#include "kemtiffn.h"
#include "memory_file.h"

namespace kemfuzz {
namespace {

constexpr int32_t kMaxPages = 32;
constexpr int64_t kMaxDataPerPage = 8 << 20;
// Sub-directories visited per pointer tag, and how deep.
constexpr int32_t kMaxSubPages = 8;
constexpr int kMaxSubDepth = 3;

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

bool IsPointer(KemtTag tag) {
  uint32_t number = 0, type = 0;
  KemtTagGetTag(tag, &number);
  KemtTagGetType(tag, &type);
  return number == 330 || number == 34665 || number == 34853 || number == 40965 || type == 13 ||
         type == 18;
}

void VisitSubPages(KemTiffPage page, uint32_t mode, int depth) {
  KemtList tags = KemTiffPageTags(page);
  for (int32_t i = 0; i < KemtListSize(tags); ++i) {
    KemtTag tag = KemtListIndex(tags, i);
    if (!IsPointer(tag)) continue;
    uint32_t number = 0;
    KemtTagGetTag(tag, &number);
    int32_t count = 0;
    KemTiffSubPageCount(page, number, &count);
    // One index past the last, to meet the refusal too.
    for (int32_t k = 0; k <= count && k < kMaxSubPages; ++k) {
      KemTiffPage sub = 0;
      if (KemTiffSubPageOpen(page, &sub, number, k, mode) != 0) continue;
      ReadTags(sub);
      ReadData(sub);
      if (depth < kMaxSubDepth) VisitSubPages(sub, mode, depth + 1);
      if (k == 0) KemtTagSetOneLong(KemtListIndex(KemTiffPageTags(sub), 0), 1);
      KemTiffPageClose(sub);
    }
    // Tags change between calls: the list is looked at afresh.
    tags = KemTiffPageTags(page);
  }
}

void VisitPage(KemTiffDoc doc, int32_t index, uint32_t mode, bool rewrite) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, index, mode) != 0) return;
  ReadTags(page);
  ReadData(page);
  VisitSubPages(page, mode, 1);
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
