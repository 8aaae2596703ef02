#include "tiff_seeds.h"

#include <string>

#include "support/tiff_builder.h"

namespace kemfuzz {
namespace {

using kemtest::TiffBuilder;
using kemtest::TiffPageBuilder;

std::vector<uint8_t> Bytes(uint32_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = uint8_t(first + i);
  return bytes;
}

// 8 x 4 grey in two strips of two rows.
TiffPageBuilder &TwoStrips(TiffPageBuilder &page) {
  return page.Long(256, {8}).Long(257, {4}).Short(258, {8}).Short(259, {1}).Short(262, {1})
      .Long(278, {2}).Strip(Bytes(16, 1)).Strip(Bytes(16, 100));
}

// A BigTIFF document in the given byte order: two pages of 8 x 2 grey, the
// first with a LONG8 strip offset, a 7-byte ASCII value in its entry and a
// LONG8 pair out of line; the second's next link leads back to the first.
std::vector<uint8_t> BigTiffSeed(bool mm) {
  std::vector<uint8_t> out;
  auto put = [&](uint64_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) out.push_back(uint8_t(value >> (8 * (mm ? width - 1 - i : i))));
  };
  auto patch = [&](size_t at, uint64_t value) {
    for (uint32_t i = 0; i < 8; ++i) out[at + i] = uint8_t(value >> (8 * (mm ? 7 - i : i)));
  };
  out = {uint8_t(mm ? 'M' : 'I'), uint8_t(mm ? 'M' : 'I')};
  put(43, 2);
  put(8, 2);
  put(0, 2);
  put(0, 8);
  size_t link = 8;
  uint64_t firstPage = 0;
  for (int p = 0; p < 2; ++p) {
    const uint64_t strip = out.size();
    for (uint8_t b : Bytes(16, uint8_t(10 * p))) out.push_back(b);
    const uint64_t pair = out.size();
    put(0x123456789ull, 8);
    put(5, 8);
    const uint64_t directory = out.size();
    if (p == 0) firstPage = directory;
    patch(link, directory);
    const struct {
      uint16_t tag, type;
      uint64_t count, value;
      uint32_t width;  // 0: value is an offset (8 bytes)
    } entries[] = {{256, 3, 1, 8, 2}, {257, 3, 1, 2, 2}, {258, 3, 1, 8, 2}, {262, 3, 1, 1, 2},
                   {269, 2, 7, 0, 0}, {273, 16, 1, strip, 8}, {279, 4, 1, 16, 4},
                   {65000, 16, 2, pair, 0}};
    put(sizeof entries / sizeof entries[0], 8);
    for (const auto &e : entries) {
      put(e.tag, 2);
      put(e.type, 2);
      put(e.count, 8);
      if (e.tag == 269) {
        for (char c : std::string("bigdoc", 7)) out.push_back(uint8_t(c));
        out.push_back(0);
      } else if (e.width == 0) {
        put(e.value, 8);
      } else {
        put(e.value, e.width);
        for (uint32_t i = e.width; i < 8; ++i) out.push_back(0);
      }
    }
    link = out.size();
    put(0, 8);
  }
  patch(link, firstPage);
  return out;
}

// Builds twice: the second build holds the pointers the first one's
// directory offsets gave (pointer values of one size keep the layout).
template <typename Point>
std::vector<uint8_t> Pointed(TiffBuilder &b, Point point) {
  b.Build();
  point(b);
  return b.Build();
}

// Sub-directories, valid and hostile: a pyramid with Exif and
// Interoperability, SubIFDs that loop back to their page and to each other,
// pointers into the header and past the end, a huge count, an IFD-typed
// pointer to a page of the chain.
void SubDirectorySeeds(std::vector<std::vector<uint8_t>> *seeds) {
  {
    TiffBuilder b(false);
    TwoStrips(b.AddPage()).Long(330, {0, 0}).Long(34665, {0});
    b.AddPage().Gray8(4, 2);
    b.AddPage().Gray8(2, 1);
    b.AddPage().Rational(33434, {1, 250}).Short(34855, {400}).Long(40965, {0});
    b.AddPage().Ascii(1, "R98");
    b.Link(1, 0).Link(2, 0).Link(3, 0).Link(4, 0).Link(5, 0);
    seeds->push_back(Pointed(b, [](TiffBuilder &t) {
      t.Page(1).Long(330, {t.DirOffset(2), t.DirOffset(3)}).Long(34665, {t.DirOffset(4)});
      t.Page(4).Long(40965, {t.DirOffset(5)});
    }));
  }
  {
    // Page -> SubIFD -> page, and two SubIFDs whose chain leads from one to
    // the other and back; Exif in the header, GPS past the end.
    TiffBuilder b(true);
    TwoStrips(b.AddPage()).Long(330, {0}).Long(34665, {4}).Long(34853, {0x7FFFFFF0});
    b.AddPage().Gray8(2, 2).Long(330, {0});
    b.AddPage().Gray8(2, 1);
    b.Link(1, 0).Link(2, 3).Link(3, 2);
    seeds->push_back(Pointed(b, [](TiffBuilder &t) {
      t.Page(1).Long(330, {t.DirOffset(2)});
      t.Page(2).Long(330, {t.DirOffset(1)});
    }));
  }
  {
    // A count of a billion SubIFDs; an Exif pointer of type IFD to page 2.
    TiffBuilder b(false);
    TwoStrips(b.AddPage()).Pointer(330, 4, 0x40000000, 8).Pointer(34665, 13, 1, 0);
    b.AddPage().Gray8(2, 2);
    seeds->push_back(
        Pointed(b, [](TiffBuilder &t) { t.Page(1).Pointer(34665, 13, 1, t.DirOffset(2)); }));
  }
}

} // namespace

std::vector<std::vector<uint8_t>> TiffSeedDocuments() {
  std::vector<std::vector<uint8_t>> seeds;
  {
    TiffBuilder b(false);
    TwoStrips(b.AddPage()).Ascii(270, "two strips").Rational(282, {72, 1}).Rational(283, {72, 1});
    seeds.push_back(b.Build());
  }
  {
    TiffBuilder b(true);
    b.DirectoryBeforeData();
    TwoStrips(b.AddPage());
    b.AddPage().Long(256, {16}).Long(257, {16}).Short(258, {8}).Short(262, {1})
        .Long(322, {16}).Long(323, {16}).Tiles().Strip(Bytes(256, 7));
    b.AddPage().Gray8(4, 2).Raw(34675, kemtest::kTypeUndefined, 40, Bytes(40, 3));
    seeds.push_back(b.Build());
  }
  {
    TiffBuilder b(false);
    TwoStrips(b.AddPage());
    b.AddPage().Gray8(3, 3).Short(297, {2, 2});
    b.Link(2, 1); // page 2 leads back to page 1
    seeds.push_back(b.Build());
  }
  {
    // Three pages of RGB, one with a palette and many entries.
    TiffBuilder b(false);
    for (uint32_t p = 0; p < 3; ++p) {
      TiffPageBuilder &page = b.AddPage();
      page.Long(256, {2}).Long(257, {2}).Short(258, {8, 8, 8}).Short(262, {2}).Short(277, {3})
          .Short(284, {1}).Strip(Bytes(12, uint8_t(p)));
      if (p == 1) page.Short(320, std::vector<uint32_t>(3 * 256, 7)).Short(262, {3});
    }
    seeds.push_back(b.Build());
  }
  {
    // Larger than a few blocks of the URL cache: strips of 3,200 bytes and
    // a deferred value of 5,000.
    TiffBuilder b(false);
    TiffPageBuilder &page = b.AddPage();
    page.Long(256, {64}).Long(257, {150}).Short(258, {8}).Short(262, {1}).Long(278, {50});
    for (uint8_t s = 0; s < 3; ++s) page.Strip(Bytes(3200, uint8_t(40 * s)));
    b.AddPage().Gray8(16, 16).Raw(34675, kemtest::kTypeUndefined, 5000, Bytes(5000, 9));
    seeds.push_back(b.Build());
  }
  seeds.push_back(BigTiffSeed(false));
  seeds.push_back(BigTiffSeed(true));
  SubDirectorySeeds(&seeds);
  return seeds;
}

} // namespace kemfuzz
