#include "tiff_seeds.h"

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
  return seeds;
}

} // namespace kemfuzz
