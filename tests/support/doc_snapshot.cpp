/*
 * Turns a TIFF file into strings that tests can compare with plain equality, by reading it back
 * through the library's own document, page and tag calls. PagesAsRead opens the document and walks
 * its pages, and each page's text is put together from its tags and then its data in hex. A failed
 * call becomes part of the text instead of stopping the walk, so two files that fail alike compare
 * equal. A separate check has libtiff walk the same file.
 */
#include "support/doc_snapshot.h"

#include <cstdarg>
#include <cstdio>

#include "kemtiffn.h"
#include "support/tiff_snapshot.h"
#include "tiff/tiff_internal.h"

namespace kemtest {
namespace {

std::string Hex(const uint8_t *bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string TagText(KemTiffPage page, KemtTag tag) {
  uint32_t number = 0, type = 0, count = 0, flags = 0;
  KemtTagGetTag(tag, &number);
  KemtTagGetType(tag, &type);
  KemtTagGetCount(tag, &count);
  KemtTagGetFlags(tag, &flags);
  std::string text = std::to_string(number) + "/" + std::to_string(type) + "/" +
                     std::to_string(count) + "=";
  uint32_t element = kem::TiffFieldTypeSize(type);
  // A type of size 0 counts one byte per element. The 8 spare bytes keep the buffer from being
  // empty when count is 0; they are taken off again wherever the value's size is used.
  std::vector<uint8_t> value(size_t(count) * (element != 0 ? element : 1) + 8);
  int32_t status;
  if ((flags & TAG_DEFERRED) != 0) {
    // Raw bytes from the file: first and count are byte numbers.
    status = KemTiffPageGetData(page, tag, 0, KEMT_BYTE, uint32_t(value.size() - 8), value.data());
  } else {
    // A tag without a type is read as bytes, in line with the one byte per element reserved above.
    status = KemtTagGetData(tag, 0, type == 0 ? uint32_t{KEMT_BYTE} : type, count, value.data());
  }
  if (status != 0) return text + "status " + std::to_string(status) + ";";
  return text + Hex(value.data(), value.size() - 8) + ";";
}

std::string PageText(KemTiffDoc doc, int32_t index) {
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(doc, &page, index, MODE_READ);
  if (status != 0) return "page open: " + std::to_string(status);
  std::string text;
  KemtList tags = KemTiffPageTags(page);
  for (int32_t i = 0; i < KemtListSize(tags); ++i) text += TagText(page, KemtListIndex(tags, i));
  std::vector<uint8_t> buffer(1 << 16);
  text += "|data:";
  for (;;) {
    // A result of 0 puts a '|' into the text and reading goes on; only a negative result ends the
    // loop. How the data is split over calls does not show, since the hex pieces are simply
    // joined.
    int32_t got = KemTiffPageRead(page, buffer.data(), int32_t(buffer.size()));
    if (got < 0) break;
    text += got == 0 ? std::string("|") : Hex(buffer.data(), size_t(got));
  }
  KemTiffPageClose(page);
  return text;
}

} // namespace

std::vector<std::string> PagesAsRead(const std::string &path) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return {"new failed"};
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  // File name and open mode are settings of the document, so both must be in place before
  // KemTiffDocOpen.
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READ);
  std::vector<std::string> pages;
  int32_t status = KemTiffDocOpen(doc);
  // A negative open status takes the place of the count, so it is recorded below and the page
  // loop, which starts at 1, does not run.
  int32_t count = status == 0 ? KemTiffDocPageCount(doc) : status;
  if (count < 0) pages.push_back("open: " + std::to_string(count));
  for (int32_t p = 1; p <= count; ++p) pages.push_back(PageText(doc, p));
  KemTiffFree(doc);
  return pages;
}

std::string LibtiffCheck(const std::string &path) {
  size_t directories = 0;
  const std::string error = LibtiffWalk(path, /*decode=*/false, &directories);
  if (error.empty()) return "";
  return error + " (" + std::to_string(directories) + " directories read)";
}

} // namespace kemtest
