// Old-style JPEG pages stored as many old scanners did: only JPEGQTables,
// JPEGDCTables and JPEGACTables, no interchange stream. Page read makes the
// JPEG header from the tables and the tags; the stream must decode (djpeg)
// to the pixels of the cjpeg output the page was cut from, whatever the
// sampling, strips and restart intervals. MODE_RAW, and tags no header can
// introduce, give the data as stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "support/case_name.h"
#include "tiff/jpeg_test_support.h"
#include "tiff/page_test_support.h"

namespace {

using kemtest::TiffBuilder;
using kemtest::TiffPageBuilder;
using pagetest::BuiltDoc;
using ByteVector = std::vector<uint8_t>;

// A baseline JPEG taken apart: its tables by number, the tables each
// component uses, and the scan cut at every intervalsPerStrip-th restart
// marker (those markers dropped, the others kept in the strips).
struct TakenApart {
  std::map<int, ByteVector> q, dc, ac;  // table bodies (64 bytes; 16 counts + values)
  std::vector<int> qOf, dcOf, acOf;     // per component
  uint32_t restartInterval = 0;
  std::vector<ByteVector> strips;
};

TakenApart TakeApart(const std::string &jpeg, int intervalsPerStrip) {
  TakenApart t;
  auto byte = [&](size_t i) { return uint8_t(jpeg[i]); };
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    uint8_t code = byte(at + 1);
    size_t length = size_t(byte(at + 2)) << 8 | byte(at + 3);
    size_t body = at + 4, end = at + 2 + length;
    if (code == 0xDB) {
      for (size_t p = body; p < end; p += 65)
        t.q[byte(p) & 15] = ByteVector(&jpeg[p + 1], &jpeg[p + 65]);
    } else if (code == 0xC4) {
      for (size_t p = body; p < end;) {
        size_t values = 0;
        for (int i = 0; i < 16; ++i) values += byte(p + 1 + i);
        auto &tables = (byte(p) >> 4) == 0 ? t.dc : t.ac;
        tables[byte(p) & 15] = ByteVector(&jpeg[p + 1], &jpeg[p + 17 + values]);
        p += 17 + values;
      }
    } else if (code == 0xC0) {
      for (int c = 0; c < byte(body + 5); ++c) t.qOf.push_back(byte(body + 6 + 3 * c + 2));
    } else if (code == 0xDD) {
      t.restartInterval = uint32_t(byte(body)) << 8 | byte(body + 1);
    } else if (code == 0xDA) {
      for (int c = 0; c < byte(body); ++c) {
        t.dcOf.push_back(byte(body + 2 + 2 * c) >> 4);
        t.acOf.push_back(byte(body + 2 + 2 * c) & 15);
      }
      at = end;
      break;
    }
    at = end;
  }
  ByteVector strip;
  int seen = 0;
  for (size_t i = at; i < jpeg.size(); ++i) {
    bool restart =
        byte(i) == 0xFF && i + 1 < jpeg.size() && byte(i + 1) >= 0xD0 && byte(i + 1) <= 0xD7;
    if (restart && ++seen % intervalsPerStrip == 0) {
      t.strips.push_back(strip);
      strip.clear();
      ++i;
      continue;
    }
    strip.push_back(byte(i));
  }
  t.strips.push_back(strip);
  return t;
}

// The page: a block of tables stored as the first unit, whose offsets the
// table tags name (components that share a table share its offset), then
// the strips. tags adds the image tags.
void AddTablesOnlyPage(TiffBuilder &b, const TakenApart &t,
                       const std::function<void(TiffPageBuilder &)> &tags, bool tiled = false) {
  ByteVector block;
  std::map<std::string, uint32_t> placed;  // "q0", "dc1", ... to their place in block
  auto place = [&](const std::string &key, const ByteVector &table) {
    if (!placed.count(key)) {
      placed[key] = uint32_t(block.size());
      block.insert(block.end(), table.begin(), table.end());
      if (block.size() % 2) block.push_back(0);
    }
    return placed[key];
  };
  std::vector<uint32_t> q, dc, ac;
  for (size_t c = 0; c < t.qOf.size(); ++c) {
    q.push_back(place("q" + std::to_string(t.qOf[c]), t.q.at(t.qOf[c])));
    dc.push_back(place("dc" + std::to_string(t.dcOf[c]), t.dc.at(t.dcOf[c])));
    ac.push_back(place("ac" + std::to_string(t.acOf[c]), t.ac.at(t.acOf[c])));
  }
  TiffPageBuilder &p = b.AddPage().Short(259, {6}).Long(512, {1});
  tags(p);
  p.Long(519, q).Long(520, dc).Long(521, ac);
  if (t.restartInterval != 0) p.Short(515, {t.restartInterval});
  p.Strip(block);
  for (const ByteVector &strip : t.strips) p.Strip(strip);
  b.Build();  // places the data; the tags below keep their sizes
  std::vector<uint32_t> offsets, counts;
  for (size_t s = 0; s < t.strips.size(); ++s) {
    offsets.push_back(b.StripOffset(1, uint32_t(s + 1)));
    counts.push_back(uint32_t(t.strips[s].size()));
  }
  uint32_t base = b.StripOffset(1, 0);
  for (auto *v : {&q, &dc, &ac})
    for (uint32_t &offset : *v) offset += base;
  b.Page(1).Long(519, q).Long(520, dc).Long(521, ac);
  if (tiled) {
    b.Page(1).Remove(273).Remove(279).Long(324, offsets).Long(325, counts);
  } else {
    b.Page(1).Long(273, offsets).Long(279, counts);
  }
}

struct MadeCase {
  const char *name;
  bool color;
  const char *cjpegOptions;
  int intervalsPerStrip;  // restart intervals of the JPEG in one strip (0: one strip)
  uint32_t rowsPerStrip;
  std::vector<uint32_t> subsampling;
  bool keepRestartInterval;  // JPEGRestartInterval on the page
  size_t strips;
  bool tiled = false;       // the strips filed as tiles of one column, rowsPerStrip high
  bool withoutEoi = false;  // the last strip without its end-of-image marker
};

class OjpegMadeHeader : public ::testing::TestWithParam<MadeCase> {};

TEST_P(OjpegMadeHeader, StreamDecodesToTheOriginalPixels) {
  if (!jpegtest::HaveTool("cjpeg") || !jpegtest::HaveTool("djpeg"))
    GTEST_SKIP() << "cjpeg or djpeg is not installed";
  const MadeCase &c = GetParam();
  const uint32_t width = 72, height = 64;
  kemtest::TempDir dir;
  std::string original =
      jpegtest::Cjpeg(dir, width, height, c.color, std::string("-baseline ") + c.cjpegOptions);
  ASSERT_FALSE(original.empty());
  TakenApart t = TakeApart(original, c.intervalsPerStrip == 0 ? 1 << 30 : c.intervalsPerStrip);
  ASSERT_EQ(t.strips.size(), c.strips);
  if (!c.keepRestartInterval) t.restartInterval = 0;
  if (c.withoutEoi) t.strips.back().resize(t.strips.back().size() - 2);

  TiffBuilder b;
  AddTablesOnlyPage(
      b, t,
      [&](TiffPageBuilder &p) {
        p.Long(256, {width}).Long(257, {height});
        if (c.tiled) {
          p.Long(322, {width}).Long(323, {c.rowsPerStrip});
        } else {
          p.Long(278, {c.rowsPerStrip});
        }
        if (c.color) {
          p.Short(258, {8, 8, 8}).Short(262, {6}).Short(277, {3});
          if (!c.subsampling.empty()) p.Short(530, c.subsampling);
        } else {
          p.Short(258, {8}).Short(262, {1}).Short(277, {1});
        }
      },
      c.tiled);
  BuiltDoc d(b);
  jpegtest::ExpectDecodesLikeTheOriginal(dir, jpegtest::JoinedStream(d.doc()));
}

INSTANTIATE_TEST_SUITE_P(
    Cjpeg, OjpegMadeHeader,
    ::testing::Values(
        MadeCase{"GraySingleStrip", false, "-grayscale", 0, 64, {}, false, 1},
        MadeCase{"GrayFourStrips", false, "-grayscale -restart 2", 1, 16, {}, false, 4},
        MadeCase{"GrayRestartsInsideStrips", false, "-grayscale -restart 1", 2, 16, {}, true, 4},
        MadeCase{"GraySingleStripWithRestarts", false, "-grayscale -restart 1", 0, 64, {}, true, 1},
        MadeCase{"Color2x1EightStrips", true, "-sample 2x1 -restart 1", 1, 8, {2, 1}, false, 8},
        MadeCase{"Color2x2FourStrips", true, "-sample 2x2 -restart 1", 1, 16, {2, 2}, false, 4},
        MadeCase{"Color2x2WithoutTag", true, "-sample 2x2 -restart 1", 1, 16, {}, false, 4},
        MadeCase{"Color1x1TwoStrips", true, "-sample 1x1 -restart 4", 1, 32, {1, 1}, false, 2},
        MadeCase{"Color2x2OneColumnOfTiles",
                 true,
                 "-sample 2x2 -restart 1",
                 1,
                 16,
                 {2, 2},
                 false,
                 4,
                 true},
        MadeCase{"GrayFourStripsWithoutEoi",
                 false,
                 "-grayscale -restart 2",
                 1,
                 16,
                 {},
                 false,
                 4,
                 false,
                 true},
        MadeCase{
            "GraySingleStripWithoutEoi", false, "-grayscale", 0, 64, {}, false, 1, false, true}),
    kemtest::CaseName());

// Data without its end-of-image marker gets one after the last strip, in the
// next call and in place of the restart marker that strip left owed.
TEST(OjpegMadeHeader, MissingEndOfImageIsAdded) {
  TakenApart t;
  t.q[0] = ByteVector(64, 1);
  t.dc[0] = t.ac[0] = ByteVector(16, 0);
  t.qOf = t.dcOf = t.acOf = {0};
  t.strips = {{0x11, 0x12}, {0x21, 0x22}};
  TiffBuilder b;
  AddTablesOnlyPage(b, t, [&](TiffPageBuilder &p) {
    p.Long(256, {16}).Long(257, {16}).Short(258, {8}).Short(277, {1}).Long(278, {8});
  });
  BuiltDoc d(b);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  std::vector<pagetest::ReadCall> calls = pagetest::ReadTranscript(page, 4096);
  KemTiffPageClose(page);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1], (pagetest::ReadCall{0, ""}));
  EXPECT_EQ(calls[2], (pagetest::ReadCall{4, pagetest::Bytes({0xFF, 0xD0, 0x21, 0x22})}));
  EXPECT_EQ(calls[3], (pagetest::ReadCall{2, pagetest::Bytes({0xFF, 0xD9})}));
  EXPECT_EQ(calls[4].result, -1);
  EXPECT_EQ(KemTiffError(d.doc()), ERR_END_OF_DATA);
}

// The largest header the tags can ask for: four components, each with its
// own quantisation table and DC and AC tables whose counts all say 255 (a
// decoder would refuse them; the header is still made whole, in its room).
TEST(OjpegMadeHeader, LargestHeaderIsMadeWhole) {
  TakenApart t;
  ByteVector huge(16, 0xFF);
  huge.resize(16 + 16 * 255, 0x42);
  for (int n = 0; n < 4; ++n) {
    t.q[n] = ByteVector(64, uint8_t(n + 1));
    t.dc[n] = t.ac[n] = huge;
    t.qOf.push_back(n);
    t.dcOf.push_back(n);
    t.acOf.push_back(n);
  }
  t.strips = {{0x11, 0xFF, 0xD9}};
  t.restartInterval = 1;  // and a DRI segment
  TiffBuilder b;
  AddTablesOnlyPage(b, t, [&](TiffPageBuilder &p) {
    p.Long(256, {8}).Long(257, {8}).Short(258, {8, 8, 8, 8}).Short(262, {5}).Short(277, {4});
  });
  BuiltDoc d(b);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  std::vector<std::string> units = pagetest::ReadUnits(page, 1 << 16);
  KemTiffPageClose(page);
  ASSERT_EQ(units.size(), 1u);
  const size_t header = 2 + 4 * 69 + 8 * (4 + 1 + 16 + 4080) + 22 + 6 + 16;
  ASSERT_EQ(units[0].size(), header + 3);
  EXPECT_EQ(units[0].substr(header), pagetest::Bytes({0x11, 0xFF, 0xD9}));
}

// Read raw, or with tags no baseline header can introduce, the page gives its
// strips as stored.
TEST(OjpegMadeHeader, RawAndUnsupportedPagesGiveTheDataAsStored) {
  TakenApart t;
  t.q[0] = ByteVector(64, 1);
  t.dc[0] = ByteVector(16, 0);
  t.ac[0] = ByteVector(16, 0);
  t.qOf = t.dcOf = t.acOf = {0};
  t.strips = {{0x11, 0x12}, {0x21, 0xFF, 0xD9}};
  struct Case {
    const char *name;
    uint32_t mode;
    uint32_t jpegProc;
    bool made;
  } cases[] = {{"read", MODE_READ, 1, true},
               {"raw", MODE_READ | MODE_RAW, 1, false},
               {"lossless process", MODE_READ, 14, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder b;
    AddTablesOnlyPage(b, t, [&](TiffPageBuilder &p) {
      p.Long(256, {16}).Long(257, {16}).Short(258, {8}).Short(277, {1}).Long(278, {8});
    });
    b.Page(1).Long(512, {c.jpegProc});
    BuiltDoc d(b);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, c.mode), 0);
    std::vector<std::string> units = pagetest::ReadUnits(page, 4096);
    KemTiffPageClose(page);
    ASSERT_EQ(units.size(), 2u);
    if (c.made) {
      // SOI, DQT, two DHT, SOF0 16 by 16, DRI of 2 MCUs, SOS; then the strips.
      EXPECT_EQ(units[0].substr(0, 4), pagetest::Bytes({0xFF, 0xD8, 0xFF, 0xDB}));
      EXPECT_NE(units[0].find(pagetest::Bytes({0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0})),
                std::string::npos);
      EXPECT_NE(units[0].find(pagetest::Bytes({0xFF, 0xDD, 0, 4, 0, 2, 0xFF, 0xDA})),
                std::string::npos);
      EXPECT_EQ(units[0].substr(units[0].size() - 2), pagetest::Bytes({0x11, 0x12}));
      // The data ends with its own end-of-image marker: none is added.
      EXPECT_EQ(units[1], pagetest::Bytes({0xFF, 0xD0, 0x21, 0xFF, 0xD9}));
    } else {
      EXPECT_EQ(units[0], pagetest::Bytes({0x11, 0x12}));
      EXPECT_EQ(units[1], pagetest::Bytes({0x21, 0xFF, 0xD9}));
    }
  }
}

}  // namespace
