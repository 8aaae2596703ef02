// Shared by the page write, close and round-trip tests: documents created
// through the exports, tags set the way a host sets them, pages written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kemtiffn.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tiff/tiff_internal.h"

namespace writetest {

using namespace kem;  // tag numbers by name

// A TiffDoc on path, created when missing (the default open mode), in the
// given byte order; layout as asked. 0 when it cannot be opened.
inline KemTiffDoc OpenDoc(const std::string &path, bool bigEndian = false, bool beforeData = false,
                          uint32_t formatId = 0x30000) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  if (bigEndian) KemtTagSetOneLong(KemtListFind(settings, ByteOrderTag), 0x4D4D);
  KemtTagSetOneLong(KemtListFind(settings, FormatIdTag), formatId);
  if (KemTiffDocOpen(doc) != 0) {
    KemTiffFree(doc);
    return 0;
  }
  // Set here, whatever the profile on this machine says.
  kem::testing::SetDirectoryBeforeData(kem::TiffDocFromHandle(doc), beforeData);
  return doc;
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

// Every strip of a page as read back, boundaries dropped per strip.
inline std::vector<std::string> ReadStrips(KemTiffPage page) {
  std::vector<std::string> strips(1);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    int32_t got = KemTiffPageRead(page, buffer.data(), int32_t(buffer.size()));
    if (got < 0) break;
    if (got == 0) {
      strips.emplace_back();
      continue;
    }
    strips.back().append(buffer.data(), size_t(got));
  }
  if (strips.back().empty()) strips.pop_back();
  return strips;
}

inline std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 31 + seed * 7) & 0xFF);
  return bytes;
}

}  // namespace writetest
