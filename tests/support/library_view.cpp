/*
 * Opens a document through the library's exported functions and copies what it finds into plain
 * structs. LibraryView fills in the settings, which must be in place before KemTiffDocOpen, and
 * calls ReadPage for each page; ReadPage opens the page and hands every entry to ReadTag, which
 * fetches the value and turns it into text. Failures are kept as statuses in the result, so one
 * bad page or value does not stop the others.
 */
#include "support/library_view.h"

#include <algorithm>
#include <cstring>

#include "kemtiffn.h"
#include "support/page_read.h"
#include "support/tiffdump_listing.h"

namespace kemtest {
namespace {

// Page value to file value (kemtiffn.h: page value mapping).
constexpr uint32_t kOrientationToFile[8] = {1, 8, 3, 6, 2, 5, 4, 7};
constexpr uint32_t kOrientation = 274;

// Bytes of a value left in the file arrive in the file's byte order.
void ToHostOrder(uint32_t type, uint32_t count, bool bigEndian, uint8_t *data) {
  if (!bigEndian) return;
  uint32_t width = TiffdumpTypeWidth(type), words = count;
  // A rational is two 4-byte numbers, each swapped on its own: 3 rationals become 6 words of 4
  // bytes. Reversing 8 bytes at once would also exchange numerator and denominator.
  if (type == 5 || type == 10) width = 4, words = count * 2;
  if (width < 2) return;
  for (uint32_t i = 0; i < words; ++i) std::reverse(data + i * width, data + (i + 1) * width);
}

LibraryTag ReadTag(KemTiffPage page, KemtTag handle, bool bigEndian) {
  LibraryTag tag;
  KemtTagGetTag(handle, &tag.tag);
  KemtTagGetType(handle, &tag.type);
  KemtTagGetCount(handle, &tag.count);
  KemtTagGetFlags(handle, &tag.flags);
  const uint32_t elements = PrintedElements(tag.type, tag.count);
  const size_t bytes = size_t(elements) * TiffdumpTypeWidth(tag.type);
  // No elements, or a type without a known width: the value text stays empty and readStatus 0.
  if (bytes == 0) return tag;
  std::vector<uint8_t> value(bytes + 8);
  if ((tag.flags & TAG_DEFERRED) != 0) {
    // Raw bytes from the file: first and count are byte numbers.
    tag.readStatus = KemTiffPageGetData(page, handle, 0, KEMT_BYTE, uint32_t(bytes), value.data());
    if (tag.readStatus == 0) ToHostOrder(tag.type, elements, bigEndian, value.data());
  } else {
    tag.readStatus = KemtTagGetData(handle, 0, tag.type, elements, value.data());
  }
  if (tag.readStatus != 0) return tag;
  // Only a loaded value carries the page value; raw bytes from the file already hold the file
  // value. Page value 2, for example, picks entry 1 of the table, 8; numbers outside 1 to 8 stay
  // as they are.
  if (tag.tag == kOrientation && tag.type == KEMT_SHORT && (tag.flags & TAG_DEFERRED) == 0) {
    uint16_t orientation;
    std::memcpy(&orientation, value.data(), 2);
    if (orientation >= 1 && orientation <= 8)
      orientation = uint16_t(kOrientationToFile[orientation - 1]);
    std::memcpy(value.data(), &orientation, 2);
  }
  tag.value = TiffdumpValueText(tag.type, elements, value.data());
  return tag;
}

LibraryPage ReadPage(KemTiffDoc doc, int32_t index, uint32_t mode, bool bigEndian, bool withData) {
  LibraryPage result;
  KemtList settings = KemTiffDocTags(doc);
  // Read before the page is opened, so a page that fails to open still reports where its directory
  // lies. The page number, counted from 1, is also the element number.
  KemtTagGetData(KemtListFind(settings, PageOffsetsTag), uint32_t(index), KEMT_LONG8, 1,
                 &result.directory);
  KemtTagGetData(KemtListFind(settings, PageEntryCountsTag), uint32_t(index), KEMT_LONG, 1,
                 &result.entryCount);
  KemTiffPage page = 0;
  result.openStatus = KemTiffPageOpen(doc, &page, index, mode);
  if (result.openStatus != 0) return result;
  KemtList tags = KemTiffPageTags(page);
  for (int32_t i = 0; i < KemtListSize(tags); ++i)
    result.tags.push_back(ReadTag(page, KemtListIndex(tags, i), bigEndian));
  if (withData) result.units = ReadUnits(page, 1 << 20);
  KemTiffPageClose(page);
  return result;
}

}  // namespace

uint32_t PrintedElements(uint32_t type, uint64_t count) {
  const uint32_t width = TiffdumpTypeWidth(type);
  if (width == 0) return 0;
  return uint32_t(std::min<uint64_t>(count, 0x10000 / width));
}

LibraryDoc LibraryView(const std::string &path, uint32_t mode, bool withData, int64_t loadLimit) {
  LibraryDoc result;
  KemTiffDoc doc = 0;
  if ((result.openStatus = KemTiffNew(&doc)) != 0) return result;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READ);
  if (loadLimit >= 0) KemtTagSetOneLong(KemtListFind(settings, LoadLimitTag), uint32_t(loadLimit));
  result.openStatus = KemTiffDocOpen(doc);
  const int32_t pages = result.openStatus == 0 ? KemTiffDocPageCount(doc) : 0;
  // A negative page count is an error code; it becomes the open status, and the page loop does not
  // run.
  if (pages < 0) result.openStatus = pages;
  uint32_t byteOrder = 0;
  KemtTagGetData(KemtListFind(settings, ByteOrderTag), 0, KEMT_LONG, 1, &byteOrder);
  for (int32_t p = 1; p <= pages; ++p)
    result.pages.push_back(ReadPage(doc, p, mode, byteOrder == 0x4D4D, withData));
  // Reached after a failed open too, so the document is released in both cases.
  KemTiffFree(doc);
  return result;
}

}  // namespace kemtest
