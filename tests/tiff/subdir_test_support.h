// Shared by the sub-directory tests: a page with SubIFDs (two listed, a third
// chained behind the second), an Exif directory and the Interoperability
// directory inside that, made by the builder in either byte order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kemtiffn.h"
#include "support/tiff_builder.h"

namespace subdirtest {

constexpr uint16_t kSubIfds = 330, kExif = 34665, kGps = 34853, kInterop = 40965;
constexpr uint16_t kSRationalType = 10, kUndefinedType = 7;

// Points the tree's pointer tags at the directories as the last build
// placed them.
inline void Repoint(kemtest::TiffBuilder &b) {
  b.Page(1).Long(kSubIfds, {b.DirOffset(2), b.DirOffset(3)}).Long(kExif, {b.DirOffset(5)});
  b.Page(5).Long(kInterop, {b.DirOffset(6)});
}

// Pages of the builder: 1 the page of the chain, 2 and 3 its listed SubIFDs,
// 4 chained behind 3, 5 its Exif directory, 6 the Interoperability
// directory of that; 7 the second page of the chain. The levels' data: 7 8,
// 9 and 10; Exif has ExposureTime 1/250, ISO 400, ShutterSpeedValue -10/1.
inline kemtest::TiffBuilder Tree(bool big) {
  kemtest::TiffBuilder b(big);
  b.AddPage().Gray8(4, 2).Long(kSubIfds, {0, 0}).Long(kExif, {0});
  b.AddPage().Gray8(2, 1, {7, 8});
  b.AddPage().Gray8(1, 1, {9});
  b.AddPage().Gray8(1, 1, {10});
  b.AddPage()
      .Rational(33434, {1, 250})
      .Short(34855, {400})
      .Raw(37377, kSRationalType, 1,
           big ? std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xF6, 0, 0, 0, 1}
               : std::vector<uint8_t>{0xF6, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0})
      .Long(kInterop, {0});
  b.AddPage().Ascii(1, "R98");
  b.AddPage().Gray8(1, 1, {11});
  b.Link(1, 7).Link(7, 0).Link(2, 0).Link(3, 4).Link(4, 0).Link(5, 0).Link(6, 0);
  b.Build();
  Repoint(b);
  b.Build();
  return b;
}

// The first value word of a tag of the page; all ones when it has none.
inline uint32_t LongOf(KemTiffPage page, uint32_t number) {
  KemtTag tag = KemtListFind(KemTiffPageTags(page), number);
  uint32_t value = 0xFFFFFFFF;
  if (tag != 0) KemtTagGetOneLong(tag, &value);
  return value;
}

// What a command prints on its standard output; empty when it fails.
inline std::string CommandOutput(const std::string &command) {
  std::string text;
  FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  return pclose(pipe) == 0 ? text : std::string();
}

// The Exif page's Interoperability directory holds InteropIndex "R98".
inline void ExpectInterop(KemTiffPage exif) {
  KemTiffPage interop = 0;
  ASSERT_EQ(KemTiffSubPageOpen(exif, &interop, kInterop, 0, MODE_READ), 0);
  char text[4] = {};
  KemtTagGetData(KemtListFind(KemTiffPageTags(interop), 1), 0, KEMT_ASCII, 4, text);
  EXPECT_STREQ(text, "R98");
  KemTiffPageClose(interop);
}

}  // namespace subdirtest
