// The hand-made part of the made corpus (made_corpus.h): small pages whose
// entries sit at the edges of what writers do, in both byte orders, built
// with TiffBuilder so that no tool is needed.
#include <cstring>
#include <filesystem>

#include "support/made_corpus.h"
#include "support/tiff_builder.h"

namespace kemtest {
namespace {

// Elements of width bytes in the file's byte order.
std::vector<uint8_t> Ordered(bool big, unsigned width, std::initializer_list<uint64_t> values) {
  std::vector<uint8_t> bytes;
  // Shifts pick the bytes, so the host's own order does not matter: 300 at width 4 gives 00 00 01
  // 2C when big and 2C 01 00 00 when little. Bits above width are dropped.
  for (uint64_t v : values)
    for (unsigned b = 0; b < width; ++b)
      bytes.push_back(uint8_t(v >> (8 * (big ? width - 1 - b : b))));
  return bytes;
}

// The float's bit pattern as an integer, so that Ordered can lay it out like any other number:
// 1.5f becomes 0x3FC00000.
uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

uint64_t DoubleBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits;
}

// The size is passed in because these texts may hold zeros inside or lack one at the end.
std::vector<uint8_t> Text(const char *text, size_t size) {
  return std::vector<uint8_t>(text, text + size);
}

using Edit = void (*)(TiffPageBuilder &page, bool big);

// The edits are lambdas without captures, which is what lets them convert to the plain function
// pointer Edit.
struct EdgeFile {
  const char *name;
  Edit edit;
};

// Each Raw call gives tag, type, element count and value bytes. The count is stated apart from the
// bytes, so an entry can claim something its bytes do not bear out.
const EdgeFile kEdgeFiles[] = {
    {"ascii-unterminated",
     [](TiffPageBuilder &p, bool) {
       // Neither text ends in a zero. Three bytes fit in the entry's 4-byte value field, seven do
       // not.
       p.Raw(305, 2, 3, Text("abc", 3)).Raw(306, 2, 7, Text("abcdefg", 7));
     }},
    {"ascii-inner-zeros", [](TiffPageBuilder &p, bool) { p.Raw(305, 2, 8, Text("ab\0cd\0e", 8)); }},
    {"ascii-empty", [](TiffPageBuilder &p, bool) { p.Raw(305, 2, 0, {}).Raw(315, 2, 1, {0}); }},
    {"resolution-long-pairs",
     [](TiffPageBuilder &p, bool big) {
       // Resolutions are normally one RATIONAL; here they are two LONGs, which take the same 8
       // bytes: 300, 1 and 600, 2.
       p.Raw(282, 4, 2, Ordered(big, 4, {300, 1})).Raw(283, 4, 2, Ordered(big, 4, {600, 2}));
       p.Short(296, {2});
     }},
    {"shorts-in-entry",
     [](TiffPageBuilder &p, bool big) {
       p.Raw(297, 3, 2, Ordered(big, 2, {1, 5})).Raw(530, 3, 2, Ordered(big, 2, {2, 2}));
     }},
    {"signed-and-float-in-entry",
     [](TiffPageBuilder &p, bool big) {
       // As signed bytes, the second value reads -1, -128, 127.
       p.Raw(65000, 1, 3, {1, 2, 3}).Raw(65001, 6, 3, {0xFF, 0x80, 0x7F});
       p.Raw(65002, 8, 2, Ordered(big, 2, {0xFFFF, 0x8000}));
       p.Raw(65003, 9, 1, Ordered(big, 4, {0xFFFFFFFE}));
       p.Raw(65004, 11, 1, Ordered(big, 4, {FloatBits(1.5f)}));
       p.Raw(65005, 13, 1, Ordered(big, 4, {8}));
     }},
    {"unknown-types",
     [](TiffPageBuilder &p, bool) {
       // Types 0, 20 and 14 have no meaning in classic TIFF, so a reader cannot know their element
       // size. The second entry claims 5 elements but brings 4 bytes.
       p.Raw(65010, 0, 3, {1, 2, 3}).Raw(65011, 20, 5, {1, 2, 3, 4});
       p.Raw(65012, 14, 2, {1, 2, 3, 4});
     }},
    {"orientation-6", [](TiffPageBuilder &p, bool) { p.Short(274, {6}); }},
    {"orientation-9", [](TiffPageBuilder &p, bool) { p.Short(274, {9}); }},
    {"value-past-the-end", [](TiffPageBuilder &p, bool) { p.Pointer(65020, 7, 0x40000000, 8); }},
    {"rationals",
     [](TiffPageBuilder &p, bool big) {
       p.Raw(282, 5, 1, Ordered(big, 4, {7, 3}));
       // Signed pairs: 0xFFFFFFF9 over 3 is -7/3, and 5/0 has a zero denominator, as does the
       // unsigned 1/0 below.
       p.Raw(65030, 10, 2, Ordered(big, 4, {0xFFFFFFF9, 3, 5, 0}));
       p.Raw(65031, 5, 1, Ordered(big, 4, {1, 0}));
       p.Raw(65032, 12, 2, Ordered(big, 8, {DoubleBits(2.5), DoubleBits(-1e-300)}));
       // Type 16 is BigTIFF's 8-byte integer, placed here in a classic file; 2^40 does not fit in
       // 32 bits.
       p.Raw(65033, 16, 1, Ordered(big, 8, {uint64_t{1} << 40}));
     }},
    {"rows-per-strip-all-ones",
     [](TiffPageBuilder &p, bool big) { p.Raw(278, 4, 1, Ordered(big, 4, {0xFFFFFFFF})); }},
    {"no-elements", [](TiffPageBuilder &p,
                       bool) { p.Raw(65040, 3, 0, {}).Raw(65041, 4, 0, {}).Raw(65042, 5, 0, {}); }},
    {"large-values",
     [](TiffPageBuilder &p, bool big) {
       std::vector<uint8_t> shorts, longs;
       for (uint32_t i = 0; i < 3000; ++i) {
         // The factors keep every element in range: 2999 * 7 = 20993 fits a SHORT, and 19999 *
         // 7919 = 158372081 fits a LONG.
         const std::vector<uint8_t> s = Ordered(big, 2, {i * 7}), l = Ordered(big, 4, {i * 7919});
         shorts.insert(shorts.end(), s.begin(), s.end());
         longs.insert(longs.end(), l.begin(), l.end());
       }
       // Carries on from the 3000 longs already made, up to 20000 elements or 80000 bytes, which
       // is more than 64 KiB.
       for (uint32_t i = 3000; i < 20000; ++i) {
         const std::vector<uint8_t> l = Ordered(big, 4, {i * 7919});
         longs.insert(longs.end(), l.begin(), l.end());
       }
       p.Raw(65050, 3, 3000, shorts).Raw(65051, 4, 20000, longs);
     }},
};

}  // namespace

void MakeEdgeFiles(const std::string &dir, MadeCorpus *corpus) {
  std::filesystem::create_directories(dir + "/edge");
  for (const EdgeFile &file : kEdgeFiles) {
    for (bool big : {false, true}) {
      TiffBuilder builder(big);
      TiffPageBuilder &page = builder.AddPage().Gray8(16, 4);
      // The edit comes after Gray8, so it works on a page that already has its basic 16 by 4
      // layout, and before WriteTo, which has to see it.
      file.edit(page, big);
      const std::string name = std::string("edge/") + file.name + (big ? "-MM" : "-II") + ".tif";
      // A file that cannot be written is noted by name and the loop goes on, so one failure does
      // not cost the remaining files.
      if (!builder.WriteTo(dir + "/" + name)) corpus->failures.push_back(name + ": not written");
    }
  }
}

}  // namespace kemtest
