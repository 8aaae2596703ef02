// Shared by the page write, close and round-trip tests: documents created
// through the exports, tags set the way a host sets them, pages written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kemtiffn.h"
#include "support/open_doc.h"
#include "support/page_read.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tiff/tiff_internal.h"

namespace writetest {

using namespace kem;  // tag numbers by name

// A TiffDoc on path, created when missing (the default open mode), in the
// given byte order; layout as asked. 0 when it cannot be opened.
inline KemTiffDoc OpenDoc(const std::string &path, bool bigEndian = false, bool beforeData = false,
                          uint32_t formatId = 0x30000) {
  kemtest::DocSettings settings;
  settings.bigEndian = bigEndian;
  settings.formatId = formatId;
  settings.beforeData = beforeData;
  return kemtest::OpenDocument(path, settings);
}

// The tags of page `index` of the document at path, opened afresh.
struct Reopened {
  explicit Reopened(const std::string &path, int32_t index = 1) {
    doc = OpenDoc(path);
    EXPECT_EQ(KemTiffPageOpen(doc, &page, index, MODE_READ), 0);
  }
  ~Reopened() { KemTiffFree(doc); }
  Reopened(const Reopened &) = delete;
  Reopened &operator=(const Reopened &) = delete;
  KemTiffDoc doc = 0;
  KemTiffPage page = 0;
};

// A three-page file by another writer (values after each directory): page p
// is 8 by 2, its strip 16 bytes of value p, its Software tag "writer p".
inline kemtest::TiffBuilder ThreePages(bool bigEndian = false) {
  kemtest::TiffBuilder b(bigEndian);
  for (uint32_t p = 1; p <= 3; ++p) {
    b.AddPage()
        .Long(ImageWidth, {8})
        .Long(ImageLength, {2})
        .Short(BitsPerSample, {8})
        .Short(PhotometricInterpretation, {1})
        .Ascii(305, "writer " + std::to_string(p))
        .Rational(XResolution, {200, 1})
        .Strip(std::vector<uint8_t>(16, uint8_t(p)));
  }
  return b;
}

inline KemtTag PageTag(KemTiffPage page, uint32_t number) {
  return KemtListFind(KemTiffPageTags(page), number);
}

// Sets (or adds, written) a tag of the page to the given values.
inline void SetTag(KemTiffPage page, uint32_t number, uint32_t type,
                   const std::vector<uint32_t> &values) {
  KemtTag tag = PageTag(page, number);
  if (tag == 0) {
    tag = KemtTagNew(number, type, TAG_WRITE);
    ASSERT_EQ(KemtListInsert(KemTiffPageTags(page), tag), 0);
  }
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, uint32_t(values.size()), values.data()), 0);
}

inline uint32_t TagValue(KemTiffPage page, uint32_t number, uint32_t index = 0) {
  uint32_t value = 0xDEADBEEF;
  KemtTag tag = PageTag(page, number);
  if (tag != 0) KemtTagGetData(tag, index, KEMT_LONG, 1, &value);
  return value;
}

inline uint32_t TagCount(KemTiffPage page, uint32_t number) {
  uint32_t count = 0;
  KemtTag tag = PageTag(page, number);
  if (tag != 0) KemtTagGetCount(tag, &count);
  return count;
}

// Writes each strip of a page, ending each with a zero-length call except
// the last when leaveOpen is set.
inline void WriteStrips(KemTiffPage page, const std::vector<std::string> &strips,
                        bool leaveOpen = true) {
  for (size_t i = 0; i < strips.size(); ++i) {
    ASSERT_EQ(KemTiffPageWrite(page, strips[i].data(), int32_t(strips[i].size())),
              int32_t(strips[i].size()));
    if (!leaveOpen || i + 1 < strips.size()) {
      ASSERT_EQ(KemTiffPageWrite(page, "", 0), 0);
    }
  }
}

// A gray page of 16 by 2, one strip a row filled with seed, and a
// description too long for its entry (a value out of line).
inline void AppendSeededPage(KemTiffDoc doc, uint8_t seed, int32_t expectClose = 0) {
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, KemTiffDocPageCount(doc) + 1, MODE_INSERT), 0);
  SetTag(page, ImageWidth, LONG, {16});
  SetTag(page, ImageLength, LONG, {2});
  SetTag(page, BitsPerSample, SHORT, {8});
  SetTag(page, RowsPerStrip, LONG, {1});
  SetTag(page, PhotometricInterpretation, SHORT, {1});
  const std::string text = "page of seed " + std::to_string(seed) + ", well past its entry";
  KemtTag description = KemtTagNew(ImageDescriptionTag, KEMT_ASCII, TAG_WRITE);
  ASSERT_EQ(KemtTagSetData(description, 0, KEMT_ASCII, 0, text.c_str()), 0);
  ASSERT_EQ(KemtListInsert(KemTiffPageTags(page), description), 0);
  WriteStrips(page, {std::string(16, char(seed)), std::string(16, char(seed + 1))});
  ASSERT_EQ(KemTiffPageClose(page), expectClose);
}

// Every strip (or tile) of a page as read back.
inline std::vector<std::string> ReadStrips(KemTiffPage page) { return kemtest::ReadUnits(page); }

inline std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 31 + seed * 7) & 0xFF);
  return bytes;
}

}  // namespace writetest
