/*
 * Splits a page's data into units at each 0 result of KemTiffPageRead, and opens the in-memory
 * documents such pages come from. The result tells a page that did not open from one that opened
 * but stopped early, so callers can compare just what was read.
 */
#include "page_units.h"

#include <utility>

#include "memory_file.h"

namespace kemfuzz {
namespace {

constexpr size_t kMaxUnitBytes = 16u << 20;
constexpr int32_t kMaxUnits = 100000;

} // namespace

PageUnits ReadUnits(KemTiffDoc doc, int32_t index, uint32_t mode) {
  PageUnits result;
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, index, mode) != 0) return result;
  result.opened = true;
  static uint8_t buffer[4096];
  std::vector<uint8_t> unit;
  size_t total = 0;
  for (;;) {
    int32_t got = KemTiffPageRead(page, buffer, sizeof buffer);
    if (got < 0) {
      // Only the end-of-data error means the page was read to its end.
      result.complete = KemTiffError(doc) == ERR_END_OF_DATA;
      break;
    }
    total += size_t(got);
    // Stopping at a cap leaves complete false.
    if (total > kMaxUnitBytes || result.units.size() > size_t(kMaxUnits)) break;
    if (got == 0) {
      result.units.push_back(std::move(unit));
      unit.clear();
    } else {
      unit.insert(unit.end(), buffer, buffer + got);
    }
  }
  // Keeps the partial unit when reading stopped before its closing 0.
  if (!unit.empty()) result.units.push_back(std::move(unit));
  KemTiffPageClose(page);
  return result;
}

KemTiffDoc OpenMemoryDocument(const char *name, uint32_t openMode, bool keepAsRead) {
  IOFns table = MemoryFileTable();
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, name);
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), openMode);
  if (keepAsRead) {
    KemtTag keep = KemtTagNew(KeepAsReadTag, KEMT_LONG, 0);
    if (keep == 0 || KemtTagSetOneLong(keep, 1) != 0 || KemtListInsert(settings, keep) != 0) {
      // The tag was not handed to the list, so it is freed here.
      KemtTagFree(keep);
      KemTiffFree(doc);
      return 0;
    }
  }
  DriverFns fns{};
  uint32_t driverId = 0;
  KemIFSetup(&driverId, &fns);
  // Must precede KemTiffDocOpen, which has to find the file in memory.
  fns.SetIOFns(doc, &table);
  if (KemTiffDocOpen(doc) != 0) {
    KemTiffFree(doc);
    return 0;
  }
  return doc;
}

} // namespace kemfuzz
