// Old-style JPEG pages (Compression 6) read as one JPEG stream: the
// separately stored interchange header, a made-up restart-interval segment
// and restart markers between the strips. Exact byte cases on made-up data,
// and real JPEG files from cjpeg cut up as old scanners stored them, whose
// joined stream must decode (djpeg) to the original's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "support/case_name.h"
#include "tiff/jpeg_test_support.h"
#include "tiff/page_test_support.h"
#include "tiff/tiff_internal.h"

namespace {

using kemtest::TiffBuilder;
using kemtest::TiffPageBuilder;
using pagetest::BuiltDoc;
using pagetest::Bytes;
using pagetest::ReadCall;
using pagetest::ReadTranscript;

using ByteVector = std::vector<uint8_t>;
std::string Text(const ByteVector &bytes) { return std::string(bytes.begin(), bytes.end()); }

// A Compression 6 page whose header lies apart from its strips (or, with
// headerAtFirstStrip, at the first strip's offset). tags adds the image tags.
void AddOjpegPage(TiffBuilder &b, const ByteVector &header, const std::vector<ByteVector> &strips,
                  const std::function<void(TiffPageBuilder &)> &tags,
                  bool headerAtFirstStrip = false) {
  TiffPageBuilder &p = b.AddPage().Short(259, {6}).Long(512, {1});
  tags(p);
  p.Strip(header);
  for (const ByteVector &strip : strips) p.Strip(strip);
  const uint32_t page = b.PageCount();
  b.Build(); // places the data; the tags below do not move it
  std::vector<uint32_t> offsets, counts;
  for (size_t s = 0; s < strips.size(); ++s) {
    offsets.push_back(b.StripOffset(page, uint32_t(s + 1)));
    counts.push_back(uint32_t(strips[s].size()));
  }
  uint32_t headerOffset = headerAtFirstStrip ? offsets[0] : b.StripOffset(page, 0);
  b.Page(page).Long(273, offsets).Long(279, counts).Long(513, {headerOffset})
      .Long(514, {uint32_t(header.size())});
}

void SmallGray(TiffPageBuilder &p) {
  p.Long(256, {16}).Long(257, {24}).Short(258, {8}).Short(262, {1}).Short(277, {1}).Long(278, {8});
}

const ByteVector kHeader = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3};
const std::vector<ByteVector> kThreeStrips = {{0x11, 0x12}, {0x21, 0x22, 0x23}, {0x31, 0xFF, 0xD9}};
// 16 pixels wide, one sample, 8 rows per strip: 2 MCUs per strip.
const std::string kDri = Bytes({0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02});

TEST(OjpegRead, HeaderSegmentAndMarkersAroundThreeStrips) {
  TiffBuilder b;
  AddOjpegPage(b, kHeader, kThreeStrips, SmallGray);
  BuiltDoc d(b);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  std::string first = Text(kHeader) + kDri + Text(kThreeStrips[0]);
  std::string second = Bytes({0xFF, 0xD0}) + Text(kThreeStrips[1]);
  std::string third = Bytes({0xFF, 0xD1}) + Text(kThreeStrips[2]);
  std::vector<ReadCall> expected = {{int32_t(first.size()), first}, {0, ""},
                                    {int32_t(second.size()), second}, {0, ""},
                                    {int32_t(third.size()), third}, {-1, ""}};
  EXPECT_EQ(ReadTranscript(page, 100), expected);
  EXPECT_EQ(KemTiffError(d.doc()), ERR_END_OF_DATA);

  // One byte at a time: the marker owed at a strip start comes in two calls.
  KemTiffPageReset(page);
  std::vector<ReadCall> bytewise;
  for (const std::string &unit : {first, second, third}) {
    if (!bytewise.empty()) bytewise.push_back({0, ""});
    for (char c : unit) bytewise.push_back({1, std::string(1, c)});
  }
  bytewise.push_back({-1, ""});
  EXPECT_EQ(ReadTranscript(page, 1), bytewise);
  KemTiffPageClose(page);
}

// An empty strip in a joined stream is its boundary result alone; it still
// counts one restart interval, so the next marker skips its number and a
// decoder sees the interval as missing.
TEST(OjpegRead, EmptyStripsKeepTheMarkerCount) {
  const ByteVector a = kThreeStrips[0], b3 = kThreeStrips[1], c = kThreeStrips[2];
  const std::string head = Text(kHeader) + kDri;
  const std::string rst0 = Bytes({0xFF, 0xD0}), rst1 = Bytes({0xFF, 0xD1});
  struct Case {
    const char *name;
    std::vector<ByteVector> strips;
    std::vector<ReadCall> expected;
  } cases[] = {
      {"middle", {a, {}, c},
       {{int32_t(head.size() + 2), head + Text(a)}, {0, ""}, {0, ""}, {5, rst1 + Text(c)}, {-1, ""}}},
      {"first", {{}, b3, c},
       {{int32_t(head.size()), head}, {0, ""}, {5, rst0 + Text(b3)}, {0, ""}, {5, rst1 + Text(c)},
        {-1, ""}}},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    TiffBuilder b;
    AddOjpegPage(b, kHeader, cs.strips, SmallGray);
    BuiltDoc d(b);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
    EXPECT_EQ(ReadTranscript(page, 100), cs.expected);
    EXPECT_EQ(KemTiffError(d.doc()), ERR_END_OF_DATA);
    KemTiffPageClose(page);
  }
}

// Every buffer size yields the same stream, and a reset anywhere (even with
// a marker byte owed) starts it over from the header.
TEST(OjpegRead, EveryBufferSizeAndResetPointGiveTheSameStream) {
  std::vector<ByteVector> strips;
  for (int s = 0; s < 10; ++s) strips.push_back(ByteVector(3 + s % 3, uint8_t(0x40 + s)));
  TiffBuilder b;
  AddOjpegPage(b, kHeader, strips, [](TiffPageBuilder &p) {
    p.Long(256, {16}).Long(257, {80}).Short(277, {1}).Long(278, {8});
  });
  BuiltDoc d(b);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  std::string expected = Text(kHeader) + kDri;
  for (size_t s = 0; s < strips.size(); ++s) {
    // Markers count 0xD0 to 0xD7 and wrap.
    if (s > 0) expected += Bytes({0xFF, int(0xD0 + (s - 1) % 8)});
    expected += Text(strips[s]);
  }
  for (int32_t chunk = 1; chunk <= 9; ++chunk) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    KemTiffPageReset(page);
    EXPECT_EQ(pagetest::ReadStream(page, chunk), expected);
  }
  for (size_t calls = 1; calls < 40; calls += 3) {
    SCOPED_TRACE("reset after " + std::to_string(calls) + " calls");
    KemTiffPageReset(page);
    ReadTranscript(page, 1, calls);
    KemTiffPageReset(page);
    EXPECT_EQ(pagetest::ReadStream(page, 7), expected);
  }
  KemTiffPageClose(page);
}

TEST(OjpegRead, SingleStripGetsTheHeaderButNoSegment) {
  TiffBuilder b;
  AddOjpegPage(b, kHeader, {kThreeStrips[2]}, SmallGray);
  BuiltDoc d(b);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  std::string all = Text(kHeader) + Text(kThreeStrips[2]);
  std::vector<ReadCall> expected = {{int32_t(all.size()), all}, {-1, ""}};
  EXPECT_EQ(ReadTranscript(page, 100), expected);
  KemTiffPageClose(page);
}

TEST(OjpegRead, HeaderAtTheFirstStripIsReadAsPlainStrips) {
  TiffBuilder b;
  AddOjpegPage(b, kHeader, kThreeStrips, SmallGray, /*headerAtFirstStrip=*/true);
  BuiltDoc d(b);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  std::vector<std::string> units = pagetest::ReadUnits(page, 100);
  std::vector<std::string> expected = {Text(kThreeStrips[0]), Text(kThreeStrips[1]),
                                       Text(kThreeStrips[2])};
  EXPECT_EQ(units, expected);
  KemTiffPageClose(page);
}

// Header offsets and lengths that point anywhere end the data as the reads
// they cause end; a length that is negative as signed 32 bits counts as 0.
TEST(OjpegRead, HostileHeaderTagsEndCleanly) {
  struct Case {
    const char *name;
    uint32_t offset; // 0: where the header really lies
    uint32_t length;
    size_t units;          // delivered before the end
    std::string firstUnit; // how the first of them begins
    int32_t status;
  } cases[] = {
      {"offset past the end", 0x7FFF0000, 7, 0, "", ERR_SHORT_READ},
      {"offset above 2^31", 0x90000000, 7, 0, "", ERR_SHORT_READ},
      {"length past the end", 0, 0x7FFFFFF0, 1, Text(kHeader), ERR_SHORT_READ},
      {"negative length", 0, 0xFFFFFFFF, 3, kDri + Text(kThreeStrips[0]), ERR_END_OF_DATA},
      {"no header bytes", 0, 0, 3, kDri + Text(kThreeStrips[0]), ERR_END_OF_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder b;
    AddOjpegPage(b, kHeader, kThreeStrips, SmallGray);
    b.Page(1).Long(514, {c.length});
    if (c.offset != 0) b.Page(1).Long(513, {c.offset});
    BuiltDoc d(b);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
    std::vector<std::string> units = pagetest::ReadUnits(page, 64);
    ASSERT_EQ(units.size(), c.units);
    if (c.units > 0) {
      EXPECT_EQ(units[0].substr(0, c.firstUnit.size()), c.firstUnit);
    }
    EXPECT_EQ(KemTiffError(d.doc()), c.status);
    KemTiffPageClose(page);
  }
}

TEST(OjpegRead, RestartIntervalFromTheImageTags) {
  struct Case {
    uint32_t width, samples, rows;
    std::vector<uint32_t> subsampling; // empty: no YCbCrSubSampling tag
    uint16_t interval;
  } cases[] = {
      {16, 1, 8, {}, 2},       {17, 1, 16, {}, 6},     {72, 3, 16, {}, 5},
      {72, 3, 16, {2, 1}, 10}, {72, 3, 16, {2, 2}, 5}, {72, 3, 32, {4, 4}, 3},
      {72, 3, 8, {3, 1}, 3},   {72, 3, 8, {1, 1}, 9},  {100000, 1, 8000, {}, uint16_t(12500u * 1000u)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.rows));
    TiffBuilder b;
    auto &p = b.AddPage().Long(256, {c.width}).Short(277, {c.samples}).Long(278, {c.rows});
    if (!c.subsampling.empty()) p.Short(530, c.subsampling);
    p.Strip({0});
    BuiltDoc d(b);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ | MODE_RAW), 0);
    EXPECT_EQ(kem::TiffRestartInterval(kem::TiffPageFromHandle(page)), c.interval);
    KemTiffPageClose(page);
  }
}

// --- Real JPEG streams -------------------------------------------------------

// The JPEG cut up as old scanners stored it: the interchange header is
// everything before the scan header without the restart-interval segment;
// the strips are the scan cut at its restart markers, which are dropped.
struct CutJpeg {
  ByteVector header;
  std::vector<ByteVector> strips;
};

CutJpeg Cut(const std::string &jpeg) {
  CutJpeg cut;
  size_t at = 2;
  cut.header.assign(jpeg.begin(), jpeg.begin() + 2);
  auto byte = [&](size_t i) { return uint8_t(jpeg[i]); };
  while (at + 4 <= jpeg.size() && byte(at + 1) != 0xDA) {
    size_t length = size_t(byte(at + 2)) << 8 | byte(at + 3);
    if (byte(at + 1) != 0xDD) cut.header.insert(cut.header.end(), jpeg.begin() + at,
                                                jpeg.begin() + at + 2 + length);
    at += 2 + length;
  }
  ByteVector strip;
  for (size_t i = at; i < jpeg.size(); ++i) {
    if (byte(i) == 0xFF && i + 1 < jpeg.size() && byte(i + 1) >= 0xD0 && byte(i + 1) <= 0xD7) {
      cut.strips.push_back(strip);
      strip.clear();
      ++i;
      continue;
    }
    strip.push_back(byte(i));
  }
  cut.strips.push_back(strip);
  return cut;
}

struct RealCase {
  const char *name;
  bool color;
  const char *cjpegOptions;
  uint32_t rowsPerStrip;
  std::vector<uint32_t> subsampling;
  size_t strips;
};

class OjpegRealStream : public ::testing::TestWithParam<RealCase> {};

TEST_P(OjpegRealStream, JoinedStreamDecodesToTheOriginalPixels) {
  if (!jpegtest::HaveTool("cjpeg") || !jpegtest::HaveTool("djpeg"))
    GTEST_SKIP() << "cjpeg or djpeg is not installed";
  const RealCase &c = GetParam();
  const uint32_t width = 72, height = 64;
  kemtest::TempDir dir;
  std::string original = jpegtest::Cjpeg(dir, width, height, c.color, c.cjpegOptions);
  ASSERT_FALSE(original.empty());
  CutJpeg cut = Cut(original);
  ASSERT_EQ(cut.strips.size(), c.strips);

  TiffBuilder b;
  AddOjpegPage(b, cut.header, cut.strips, [&](TiffPageBuilder &p) {
    p.Long(256, {width}).Long(257, {height}).Long(278, {c.rowsPerStrip});
    if (c.color) {
      p.Short(258, {8, 8, 8}).Short(262, {6}).Short(277, {3});
      if (!c.subsampling.empty()) p.Short(530, c.subsampling);
    } else {
      p.Short(258, {8}).Short(262, {1}).Short(277, {1});
    }
  });
  BuiltDoc d(b);
  jpegtest::ExpectDecodesLikeTheOriginal(dir, jpegtest::JoinedStream(d.doc()));
}

INSTANTIATE_TEST_SUITE_P(
    Cjpeg, OjpegRealStream,
    ::testing::Values(
        RealCase{"GraySingleStrip", false, "-grayscale", 64, {}, 1},
        RealCase{"GrayFourStrips", false, "-grayscale -restart 2", 16, {}, 4},
        RealCase{"Color2x1EightStrips", true, "-sample 2x1 -restart 1", 8, {2, 1}, 8},
        RealCase{"Color2x2FourStrips", true, "-sample 2x2 -restart 1", 16, {2, 2}, 4},
        // Without YCbCrSubSampling, TIFF 6.0's default of 2 by 2 holds.
        RealCase{"Color2x2WithoutTag", true, "-sample 2x2 -restart 1", 16, {}, 4}),
    kemtest::CaseName());

} // namespace
